// Turning the path texts of the editor window into file-system paths, and classifying them.
//
// A relative text names a place inside the data directory and never leads out of it: ".." is
// refused, and the target (or, for a new entry, its nearest existing ancestor) must lie inside the
// canonical data directory once links are resolved. A text beginning with "/" names a place
// anywhere on the device and is used unchanged. None of these functions keeps state; they look at
// the disk only to test existence and resolve links.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quillmere::thimra_editor {

// The path to operate on, or the error text the calling command returns unchanged: "Invalid path:
// '..' is not allowed.", "No such directory: {text}", "QuillmereData directory not found.", "Base
// dir error: {e}", "Path error: {e}", "Parent path error: {e}", "Path escapes data directory.".
// An existing relative target comes back canonical; a new one comes back joined onto the data
// directory.
Result<std::filesystem::path> resolve_safe_path(std::string_view text);

// Refuses a change (write, creation, rename or deletion) of the data directory itself, any of its
// ancestors, "/" or the home folder: "Refusing to change a protected folder: {path}". Anything
// else passes. Links are resolved before the comparison.
Status refuse_protected_path(const std::filesystem::path& path);

// True for a text whose "/"-separated segments (empty ones count) are at least three, the first
// "workspaces" and the second "home", "worlds" or "organizations".
bool is_workspace_root(std::string_view text);

// True for exactly three segments "workspaces", "organizations" and one more: one organisation's
// own folder.
bool is_org_level_path(std::string_view text);

}  // namespace quillmere::thimra_editor
