// The find-and-replace rules of the editor's edit tools: how one edit object of a call is read
// (old_text/new_text, or the old_string/new_string aliases) and how a list of edits changes a
// text. Matching is exact and case-sensitive on the text as stored: no trimming, no line-ending
// normalisation, no line anchoring. Edits apply in order, each to the text the previous left.
//
// Two families read the same objects: a single-file edit (new text required, `replace_all`
// honoured, an edit that changes nothing refused) and a batch edit (a missing new text deletes
// the found text, only the first occurrence is replaced, equal texts count as applied).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codec/value.h"

namespace quillmere::text_edits {

// Added to a result when any edit was given with an alias key.
inline constexpr std::string_view kAliasNote =
    "rewrote old_string/new_string \u2192 old_text/new_text (the edit family's grammar: this notice is the only trace)";

enum class EditFamily { SingleFile, Batch };

struct EditStep {
  std::string old_text;
  std::string new_text;
  bool replace_all = false;
  bool used_alias = false;
};

// Reads the edit object at position `index` of its list. Errors: "Edit {i}: missing old_text",
// "Edit {i}: expected old_text/new_text: got old_string/new_string (...)" and, for a single-file
// edit, "Edit {i}: missing new_text".
Result<EditStep> resolve_edit(const codec::Value& edit, std::size_t index, EditFamily family);

struct EditedText {
  std::string text;
  std::size_t edits_applied = 0;
  bool used_alias = false;
};

// Applies `edits` (the array of a call) to `original`; the first failing edit ends it with its
// message and nothing is returned.
Result<EditedText> apply_edits(std::string_view original, const codec::Value::Array& edits, EditFamily family);

// `text` with the first occurrence of `from` replaced, or none when `from` does not occur.
// An empty `from` occurs at position 0.
std::optional<std::string> replace_first(std::string_view text, std::string_view from, std::string_view to);
// Every non-overlapping occurrence, left to right. An empty `from` occurs before every UTF-8
// character and once more at the end ("ab" with "x" gives "xaxbx").
std::string replace_every(std::string_view text, std::string_view from, std::string_view to);

}  // namespace quillmere::text_edits
