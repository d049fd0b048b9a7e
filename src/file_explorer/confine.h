// The confinement of paths the interface gives the file explorer to the data directory: every
// explorer command passes each path through one of these before it touches the disk.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quillmere::file_explorer {

// The path resolved (links, ".", "..") and required to be the data directory or inside it. A path
// that does not exist yet is its resolved parent joined with its last name, so a new name can be
// confined. Failures: "QuillmereData directory not found.", "Cannot canonicalize QuillmereData: {}",
// "Cannot canonicalize path: {}", "Cannot canonicalize parent: {}", "No filename", and the
// translated texts of errors.path.invalid, errors.path.no_parent and errors.path.outside_data.
Result<std::filesystem::path> verify_under_quillmere(const std::filesystem::path& path);

// The entry a path names itself, even when it is a symbolic link: its parent confined as above and
// its own last name kept unresolved, so what a link points to is never the entry. The result is
// strictly inside the data directory. For commands that act on the entry and not on a link's target.
Result<std::filesystem::path> verify_entry_under_quillmere(const std::filesystem::path& path);

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quillmere::file_explorer
