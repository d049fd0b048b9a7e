// Small stand-ins for picture files in tests: the signature a real file of the format begins
// with, followed by a tag that tells the test's pictures apart.
#pragma once

#include <string>

namespace quillmere::testing {

inline std::string png_bytes(const std::string& tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + tag; }
inline std::string jpeg_bytes(const std::string& tag) { return std::string("\xFF\xD8\xFF\xE0", 4) + tag; }
inline std::string gif_bytes(const std::string& tag) { return "GIF89a" + tag; }
inline std::string webp_bytes(const std::string& tag) { return std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + tag; }

}  // namespace quillmere::testing
