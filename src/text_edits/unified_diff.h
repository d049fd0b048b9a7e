// A tolerant reader of unified-diff patches and the applier that puts their hunks into a text.
//
// The reader never fails: lines it does not recognise (index and mode headers, "\ No newline"
// markers, prose around the diff) are skipped. A section starts at a "+++ " line, whose path
// loses one leading "b/" and surrounding blanks; hunks are kept as the old text (removed and
// context lines) and the new text (added and context lines), each joined with line feeds.
//
// Lines of a hunk that look like file headers (a removed line whose own text begins with "-- ",
// an added one beginning with "++ ") are told apart by the counts of the hunk header: while the
// header's counts say more lines of that side follow, such a line belongs to the hunk, unless a
// "--- " line is directly followed by a "+++ " line, which is the next file's header pair.
//
// The applier locates a hunk by its text alone: its old text is replaced at its first occurrence
// in the text the earlier hunks left; the header's line numbers only name the hunk in an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::text_edits {

struct PatchHunk {
  std::uint64_t old_start = 1;
  std::string old_text;
  std::string new_text;
  bool operator==(const PatchHunk&) const = default;
};

struct PatchFileSection {
  std::string path;
  std::vector<PatchHunk> hunks;
  bool operator==(const PatchFileSection&) const = default;
};

std::vector<PatchFileSection> parse_unified_diff(std::string_view patch);

// The old start line of a hunk header ("@@ -12,5 +12,7 @@" gives 12); 1 when it has none.
std::uint64_t hunk_old_start(std::string_view header);

struct PatchedText {
  std::string text;
  std::size_t hunks_applied = 0;
  // "Hunk {n} (line {old_start}): old text not found in file" when a hunk did not match; the
  // text is then the input unchanged.
  std::optional<std::string> error;
};

// Applies the hunks of one section in order. A hunk with an empty old text appends its new text
// (after a line feed when the text does not end with one).
PatchedText apply_hunks(std::string_view text, const std::vector<PatchHunk>& hunks);

}  // namespace quillmere::text_edits
