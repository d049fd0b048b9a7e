// Decoded pictures and the codecs the thumbnail cache reads and writes them with.
//
// A Picture keeps the layout its file had: 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA)
// channels of 8 or 16 bits, rows packed without padding; 16-bit samples are stored in the host's
// byte order. Palette and low-bit-depth files are widened to 8 bits; a transparent colour becomes
// an alpha channel.
//
// decode_picture reads PNG, JPEG, GIF (its first frame, on the logical screen) and WebP (the first
// frame of an animation). It reads the declared size first and refuses a picture of more than
// its pixel limit before it allocates anything for its pixels, so a tiny file that declares a
// huge canvas costs nothing. Failures are the codec's message or the size refusal, worded for
// "Cannot decode {path}: {message}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmere::thumbnails {

enum class PictureFormat { kPng, kJpeg, kGif, kWebp };

// About 100 megapixels: a 12 MP photograph is far below it, a 16384 x 16384 canvas far above.
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;  // 1..4
  std::uint8_t depth = 8;     // 8 or 16 bits per sample
  std::vector<std::uint8_t> bytes;  // width * height * channels * depth / 8

  std::size_t row_bytes() const { return std::size_t(width) * channels * (depth / 8); }
};

// The format the leading bytes announce, if any.
std::optional<PictureFormat> sniff_format(std::string_view leading);
// The format a file name's extension names (png, jpg, jpeg, gif, webp; any case), if any.
std::optional<PictureFormat> format_from_name(std::string_view file_name);

// `max_pixels` is the limit on the declared width x height (the thumbnail cache's is
// kMaxPicturePixels).
Result<Picture> decode_picture(std::string_view bytes, PictureFormat format,
                               std::uint64_t max_pixels = kMaxPicturePixels);

// The picture as a PNG file with the encoder's default settings, in the picture's own layout.
Result<std::string> encode_png(const Picture& picture);

// The picture resampled to exactly width x height (both at least 1) with a Lanczos filter of
// radius 3, in the same layout; samples are rounded and clamped to their range.
Picture resample_lanczos3(const Picture& source, std::uint32_t width, std::uint32_t height);

}  // namespace quillmere::thumbnails
