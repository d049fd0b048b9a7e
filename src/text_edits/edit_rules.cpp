/*
 * Turns the edit objects of a tool call into text changes, one after another on a growing working
 * copy. apply_edits drives the rest: for each object it calls resolve_edit to get a checked step,
 * confirms that the old text occurs, then hands the text to replace_every or replace_first and
 * stores the result for the next edit. The first error leaves the loop at once, so a half-edited
 * text never reaches the caller.
 */
#include "text_edits/edit_rules.h"

#include <optional>

#include <fmt/format.h>

namespace quillmere::text_edits {

namespace {

// A key holding a non-string value counts as absent, so resolve_edit goes on to the alias. The
// pointer refers into `object` and must not outlive it.
const std::string* string_member(const codec::Value& object, std::string_view key) {
  const codec::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Result<EditStep> resolve_edit(const codec::Value& edit, std::size_t index, EditFamily family) {
  EditStep step;
  if (const std::string* old_text = string_member(edit, "old_text")) {
    step.old_text = *old_text;
  } else if (const std::string* old_string = string_member(edit, "old_string")) {
    step.old_text = *old_string;
    step.used_alias = true;
  } else if (edit.find("old_string") != nullptr || edit.find("new_string") != nullptr) {
    return fail(fmt::format("Edit {}: expected old_text/new_text: got old_string/new_string (the edit family's one "
                            "grammar is old_text/new_text)",
                            index));
  } else {
    return fail(fmt::format("Edit {}: missing old_text", index));
  }
  if (const std::string* new_text = string_member(edit, "new_text")) {
    step.new_text = *new_text;
  } else if (const std::string* new_string = string_member(edit, "new_string")) {
    // Old and new text are looked up separately, so one edit may mix old_text with new_string;
    // either alias sets the flag.
    step.new_text = *new_string;
    step.used_alias = true;
  } else if (family == EditFamily::SingleFile) {
    return fail(fmt::format("Edit {}: missing new_text", index));
  }
  if (family == EditFamily::SingleFile) {
    const codec::Value* all = edit.find("replace_all");
    step.replace_all = all != nullptr && all->is_bool() && all->as_bool();
  }
  return step;
}

std::optional<std::string> replace_first(std::string_view text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size() - from.size() + to.size());
  out.append(text.substr(0, at)).append(to).append(text.substr(at + from.size()));
  return out;
}

std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Inserting only before lead bytes keeps multi-byte characters whole: a two-byte character
      // with "x" becomes "x", both bytes, "x". An empty text gives `to` once.
      if (!is_utf8_continuation(text[i])) out.append(to);
      out.push_back(text[i]);
    }
    out.append(to);
    return out;
  }
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    // The search resumes after the match in the source, so inserted text is never searched again:
    // "aaa" with "aa" to "b" gives "ba".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

Result<EditedText> apply_edits(std::string_view original, const codec::Value::Array& edits, EditFamily family) {
  EditedText out{std::string(original), 0, false};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    auto step = resolve_edit(edits[i], i, family);
    if (!step) return std::unexpected(std::move(step.error()));
    out.used_alias = out.used_alias || step->used_alias;
    if (family == EditFamily::SingleFile && step->old_text == step->new_text)
      return fail(fmt::format("Edit {}: old_text and new_text are identical (no-op)", i));
    // This check also guarantees that the optional from replace_first below holds a value.
    if (out.text.find(step->old_text) == std::string::npos) {
      if (family == EditFamily::SingleFile)
        return fail(fmt::format("Edit {}: old_text not found in file. The content may have changed.", i));
      return fail(fmt::format("Edit {}: old_text not found in file", i));
    }
    if (step->replace_all) out.text = replace_every(out.text, step->old_text, step->new_text);
    else out.text = *replace_first(out.text, step->old_text, step->new_text);
    ++out.edits_applied;
  }
  return out;
}

}  // namespace quillmere::text_edits
