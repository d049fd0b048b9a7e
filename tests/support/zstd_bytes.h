// Zstandard-compressed bytes, for tests of what decodes compressed content.
#pragma once

#include <zstd.h>

#include <string>

#include <gtest/gtest.h>

namespace quillmere::testing {

// `plain` compressed at `level`; a failed compression fails the calling test.
inline std::string zstd(const std::string& plain, int level = ZSTD_CLEVEL_DEFAULT) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

}  // namespace quillmere::testing
