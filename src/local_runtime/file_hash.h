// The SHA-256 of a file on disk, for the runtime's verification of archives and installed server
// programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillmere::local_runtime {

// The lower-case hexadecimal SHA-256 of a regular file (links followed), read in 256 KiB pieces;
// none when `path` is no regular file. Errors: "Failed to open {path}: {e}", "Failed to read
// {path}: {e}".
Result<std::optional<std::string>> hash_file(const std::filesystem::path& path);

}  // namespace quillmere::local_runtime
