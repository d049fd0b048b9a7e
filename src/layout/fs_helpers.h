// File helpers shared by the stores of the data directory: listing sub-folder names and copying
// a folder tree.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace quillmere::layout {

// Names of the entries that are directories themselves (links to directories are not), sorted
// by bytes; hidden names are kept. Empty when the folder is missing or unreadable.
std::vector<std::string> list_directory_ids(const std::filesystem::path& path);

// Copies the tree of regular files and folders from `source` into `destination`, replacing files
// of the same name and leaving other files there. Symbolic links and special files are skipped.
// The first failure ends the copy; what was copied before it stays.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace quillmere::layout
