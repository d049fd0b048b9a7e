// The static scanner's verdict on files already in the data directory, so the explorer can say in
// words what it makes of a received file before the user opens it.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace quillmere::file_explorer {

// Files above this size are not read for a scan.
inline constexpr std::uint64_t kListingScanCap = 104857600;

// Adds to one listed entry (a FileEntryDto's JSON) the key "scan" with the scanner's report for a
// regular file, or "scan_error" with why it could not be scanned (too large, unreadable). Folders
// and symbolic links get neither: a link is never followed for a scan.
void attach_scan(nlohmann::ordered_json& entry, const std::filesystem::path& path);

}  // namespace quillmere::file_explorer
