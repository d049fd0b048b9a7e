// Small file helpers of the user module: whole-file reads with the operating system's error text
// in the form the user-facing messages quote ("No such file or directory (os error 2)").
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "utils/result.h"

namespace quillmere::user {

// "<strerror text> (os error <n>)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// The whole file as bytes; the error is os_error_text of the failure.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The path as displayed text (bytes that are not UTF-8 become U+FFFD).
std::string display_path(const std::filesystem::path& path);

}  // namespace quillmere::user
