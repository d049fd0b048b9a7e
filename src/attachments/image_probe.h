// What the leading bytes of a file say: its MIME type, and an image's pixel size from its
// header (PNG, GIF, JPEG, WebP, BMP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::attachments {

std::optional<std::string> guess_mime_from_bytes(std::string_view bytes);

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// None when the header is not one of the formats above or is cut short or damaged.
std::optional<PixelSize> image_pixel_size(std::string_view bytes);

}  // namespace quillmere::attachments
