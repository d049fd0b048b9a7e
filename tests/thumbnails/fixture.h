// Pictures made with ImageMagick's convert for the thumbnail tests, a fresh data directory, and
// readers of what a PNG file declares.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::thumbnails {

namespace fs = std::filesystem;

// Runs `convert <args> <out>`; the test fails when it does not make the file. A last argument
// ending in ':' (PNG48:) is the output's format, written in front of its name.
inline fs::path make_picture(const fs::path& out, const std::string& args) {
  fs::create_directories(out.parent_path());
  std::string options = args, format;
  if (!options.empty() && options.back() == ':') {
    const auto space = options.rfind(' ');
    format = options.substr(space == std::string::npos ? 0 : space + 1);
    options.resize(space == std::string::npos ? 0 : space);
  }
  const std::string cmd = "convert " + options + " '" + format + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_TRUE(fs::exists(out)) << cmd;
  return out;
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, color_type = 0;  // 0 grey, 2 RGB, 4 grey+alpha, 6 RGBA
};

inline std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

inline PngHeader png_header(const fs::path& file) {
  const std::string b = quillmere::testing::read_file(file);
  PngHeader h;
  if (b.size() < 26 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return h;
  h.width = be32(b, 16);
  h.height = be32(b, 20);
  h.depth = std::uint8_t(b[24]);
  h.color_type = std::uint8_t(b[25]);
  return h;
}

inline std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char ch : bytes) {
    c ^= ch;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

inline std::string be32_bytes(std::uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// A PNG of a few dozen bytes whose header declares width x height (RGB, 8 bits) and whose data
// is one empty compressed block.
inline std::string declared_png(std::uint32_t width, std::uint32_t height) {
  auto chunk = [](const std::string& type, const std::string& data) {
    return be32_bytes(std::uint32_t(data.size())) + type + data + be32_bytes(crc32_of(type + data));
  };
  std::string ihdr = be32_bytes(width) + be32_bytes(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

}  // namespace quillmere::thumbnails
