// Writing a server's workspace edit (a rename's answer, a code action's edit) into files.
//
// The edit is planned whole before anything is written: every file's new text is computed and
// every path checked against the caller's rule first, so a refused path, a missing file or a bad
// range writes nothing at all. Text edits come from `documentChanges` (text document edits) when
// the edit has them, else from `changes`; resource operations (create, rename, delete a file) are
// refused, not skipped, so an edit is never reported applied when part of it was not.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::lsp {

// `text` with `range` (start and end line and UTF-16 character) replaced by `new_text`. The
// result ends with a line feed exactly when `text` does; CR LF endings become LF.
Result<std::string> apply_text_edit(std::string_view text, const nlohmann::json& range, std::string_view new_text);

// `text` with a list of text edits applied, each range referring to the text as given.
Result<std::string> apply_text_edits(std::string_view text, const nlohmann::json& edits);

struct PlannedFile {
  std::filesystem::path path;
  std::string text;
};

// Whether a file may be written; an error text refuses it.
using PathRule = std::function<Status(const std::filesystem::path&)>;

// The files an edit changes with their new texts, in the order they are to be written.
Result<std::vector<PlannedFile>> plan_workspace_edit(const nlohmann::json& edit, const PathRule& allowed);

// Plans and then writes the edit; the paths written, in order.
Result<std::vector<std::string>> apply_workspace_edit(const nlohmann::json& edit, const PathRule& allowed);

// The rule of a window's workspace root: the path, with its links resolved as far as it exists,
// lies inside the root.
PathRule inside_root(const std::string& root);

}  // namespace quillmere::lsp
