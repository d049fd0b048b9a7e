/*
 * Reads a patch into file sections and applies a section's hunks to a text. The parser cuts the
 * patch into lines and runs them through a small state machine: an open hunk collects lines,
 * close_hunk moves it to the pending hunks, and finish_section moves those with the pending path
 * to the result. The counts from the hunk header are used up line by line and decide whether a
 * line that looks like a file header is hunk content. apply_hunks works on a copy and goes back to
 * the input when a hunk does not match.
 */
#include "text_edits/unified_diff.h"

#include <charconv>

#include <fmt/format.h>

namespace quillmere::text_edits {

namespace {

// A header's range for one side ("-12,5" or "+7"): its start and its count (1 without one).
struct Range {
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> count;
};

// The whole text must be digits: "12x", an empty text and a value too large for 64 bits all give
// none.
std::optional<std::uint64_t> read_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first blank-separated piece beginning with `sign` but not with the sign twice.
Range header_range(std::string_view header, char sign) {
  // For "@@ -12,5 +12,7 @@" and '-', the piece "@@" is passed over and "-12,5" gives start 12 and
  // count 5. A plain "-12" gives count 1. When no piece fits, both fields stay empty.
  std::size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && header[pos] == ' ') ++pos;
    std::size_t end = header.find(' ', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view piece = header.substr(pos, end - pos);
    pos = end;
    if (piece.empty() || piece[0] != sign || (piece.size() > 1 && piece[1] == sign)) continue;
    piece.remove_prefix(1);
    const std::size_t comma = piece.find(',');
    Range r;
    r.start = read_number(piece.substr(0, comma));
    r.count = comma == std::string_view::npos ? std::optional<std::uint64_t>(1) : read_number(piece.substr(comma + 1));
    return r;
  }
  return {};
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The lines are views into the patch text, so they hold only while the caller's patch does; join
// makes the owned copy when the hunk closes.
struct OpenHunk {
  std::uint64_t old_start = 1;
  std::vector<std::string_view> old_lines, new_lines;
  // Lines of each side the header still promises; none when the header gave no count.
  std::optional<std::uint64_t> old_left, new_left;
};

// Line feeds go between lines only, so the result has none at its end and one match can stop
// before the file's own line ending.
std::string join(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// Stops at zero, since an unsigned count going below it would wrap to a huge promise when a hunk
// has more lines than its header said. An unknown count stays unknown.
void take(std::optional<std::uint64_t>& left) {
  if (left && *left > 0) --*left;
}
bool promised(const std::optional<std::uint64_t>& left) { return left && *left > 0; }

}  // namespace

std::uint64_t hunk_old_start(std::string_view header) { return header_range(header, '-').start.value_or(1); }

std::vector<PatchFileSection> parse_unified_diff(std::string_view patch) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < patch.size();) {
    std::size_t end = patch.find('\n', start);
    std::string_view line = patch.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Carriage returns are dropped here, so hunk texts and paths from a CRLF patch come out with
    // plain line feeds.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  std::vector<PatchFileSection> sections;
  std::optional<std::string> pending_path;
  std::vector<PatchHunk> pending_hunks;
  std::optional<OpenHunk> open;
  bool in_hunk = false;

  // Does nothing without an open hunk, so every boundary can call it without checking first.
  const auto close_hunk = [&] {
    if (!open) return;
    pending_hunks.push_back({open->old_start, join(open->old_lines), join(open->new_lines)});
    open.reset();
  };
  // The moved-from vector is cleared explicitly, because a move alone does not promise that it is
  // empty for the next section.
  const auto finish_section = [&] {
    if (!pending_path) return;
    sections.push_back({std::move(*pending_path), std::move(pending_hunks)});
    pending_path.reset();
    pending_hunks.clear();
  };

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A header-looking line that the open hunk's counts claim as its own.
    if (in_hunk && open) {
      // A "--- " line with a "+++ " line and a hunk header after it opens the next file's
      // section (a hunk whose counts run past its end, as hand-written patches have them),
      // unless these two lines are exactly what the hunk still promises: its last removed and
      // added lines, before the next hunk.
      const bool last_of_hunk = open->old_left == std::optional<std::uint64_t>(1) &&
                                open->new_left == std::optional<std::uint64_t>(1);
      // With one line left on each side, "--- x", "+++ y" and then "@@" are the hunk's last
      // removed and added lines. With other counts the same three lines start the next file.
      const bool next_is_new_header = i + 2 < lines.size() && lines[i + 1].starts_with("+++ ") &&
                                      lines[i + 2].starts_with("@@") && !last_of_hunk;
      // Only the sign is removed, so a removed line "-- note", written as "--- note", is stored as
      // "-- note". Without a count nothing is promised, and the line falls through to the header
      // checks.
      if (line.starts_with("---") && promised(open->old_left) && !(line.starts_with("--- ") && next_is_new_header)) {
        open->old_lines.push_back(line.substr(1));
        take(open->old_left);
        continue;
      }
      if (line.starts_with("+++") && promised(open->new_left)) {
        open->new_lines.push_back(line.substr(1));
        take(open->new_left);
        continue;
      }
    }
    if (line.starts_with("diff --git") || line.starts_with("--- ")) {
      close_hunk();
      finish_section();
      in_hunk = false;
    } else if (line.starts_with("+++ ")) {
      // Repeated markers are all removed, then one "b/": "+++ +++ b/src/x" gives "src/x".
      std::string_view rest = line;
      while (rest.starts_with("+++ ")) rest.remove_prefix(4);
      if (rest.starts_with("b/")) rest.remove_prefix(2);
      pending_path = std::string(trim(rest));
    } else if (line.starts_with("@@")) {
      close_hunk();
      in_hunk = true;
      const Range old_range = header_range(line, '-');
      const Range new_range = header_range(line, '+');
      // A count is used only when the start of its range could be read; otherwise that side
      // promises nothing.
      open = OpenHunk{old_range.start.value_or(1), {}, {}, old_range.start ? old_range.count : std::nullopt,
                      new_range.start ? new_range.count : std::nullopt};
    } else if (in_hunk && open) {
      if (line.starts_with('-') && !line.starts_with("---")) {
        open->old_lines.push_back(line.substr(1));
        take(open->old_left);
      } else if (line.starts_with('+') && !line.starts_with("+++")) {
        open->new_lines.push_back(line.substr(1));
        take(open->new_left);
      } else if (line.empty() || line.starts_with(' ')) {
        // An empty line stands for an empty context line whose leading blank was lost. Context
        // goes to both sides and uses up both counts.
        const std::string_view text = line.empty() ? line : line.substr(1);
        open->old_lines.push_back(text);
        open->new_lines.push_back(text);
        take(open->old_left);
        take(open->new_left);
      }
    }
  }
  // The end of the input closes whatever is open. The hunk must close first, because
  // finish_section hands over the pending hunks and a hunk closed later would be lost.
  close_hunk();
  finish_section();
  return sections;
}

PatchedText apply_hunks(std::string_view text, const std::vector<PatchHunk>& hunks) {
  PatchedText out{std::string(text), 0, std::nullopt};
  for (const PatchHunk& hunk : hunks) {
    if (hunk.old_text.empty()) {
      // The added line feed keeps the new text from joining the last line: "a" plus "b" gives
      // "a\nb". An empty text gets none.
      if (!out.text.empty() && out.text.back() != '\n') out.text += '\n';
      out.text += hunk.new_text;
    } else if (std::size_t at = out.text.find(hunk.old_text); at != std::string::npos) {
      out.text.replace(at, hunk.old_text.size(), hunk.new_text);
    } else {
      // Hunks are numbered from one, so the failing hunk is the applied count plus one.
      out.error = fmt::format("Hunk {} (line {}): old text not found in file", out.hunks_applied + 1, hunk.old_start);
      // Going back to the input drops the changes of earlier hunks too; the count of applied hunks
      // keeps its value.
      out.text = std::string(text);
      return out;
    }
    ++out.hunks_applied;
  }
  return out;
}

}  // namespace quillmere::text_edits
