// Brotli-compressed bytes, for tests of what serves, embeds or decodes compressed content.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace quillmere::testing {

// `plain` compressed at `quality`; a failed compression fails the calling test.
inline std::string brotli(const std::string& plain, int quality = BROTLI_DEFAULT_QUALITY) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

}  // namespace quillmere::testing
