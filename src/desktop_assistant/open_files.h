// The open_files tool: several files opened at once, each in its default application. Every
// entry is checked before anything opens (the batch cap, the protected roots, existence); each
// file then gets its own opener, whose failure is reported for that file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::desktop_assistant {

inline constexpr std::size_t kOpenFilesCap = 20;

// "paths" as a list: one string, or the non-empty string elements of an array, each trimmed.
std::vector<std::string> read_paths_param(const nlohmann::json& params);
// The resolved paths in input order (a relative entry lies under the data directory), or the
// first entry's refusal.
Result<std::vector<std::filesystem::path>> validate_open_files(const std::vector<std::string>& entries);

// {opened, count, paths, failed[{path, error}]}: `opened` is true only when every file opened.
// Folders are refused before anything opens: they open in the program's own file-manager
// windows, which this build does not have.
Result<nlohmann::json> open_files(const nlohmann::json& params);

}  // namespace quillmere::desktop_assistant
