// File helpers shared by the stores of the data directory: reading a JSON document that may be
// sealed, listing sub-folders, and copying a folder tree.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace quillmere::layout {

// The JSON value of the file, opened when sealed; nothing when the file is missing, cannot be
// read or opened (e.g. sealed while the vault is locked) or is not JSON. Never fails.
std::optional<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path);

// Names of the entries that are directories themselves (links to directories are not), sorted
// by bytes; hidden names are kept. Empty when the folder is missing or unreadable.
std::vector<std::string> list_directory_ids(const std::filesystem::path& path);

// Paths of the entries that are folders, links to folders included, in the order the directory
// gives them. Empty when the folder is missing or unreadable; a read error ends the list.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& path);

// Copies the tree of regular files and folders from `source` into `destination`, replacing files
// of the same name and leaving other files there. Symbolic links and special files are skipped;
// a link found at a target place in the destination is replaced, never written through.
// The first failure ends the copy; what was copied before it stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace quillmere::layout
