// Data URLs ("data:<media type>;base64,<payload>") as pictures travel between the interface and
// the back end, and the picture file extension their media type stands for.
//
// Decoding is strict: the "data:" prefix is case-sensitive, exactly one media type before the
// first ';', then "base64," and a canonical padded Base64 payload. Payloads that would decode to
// more than kMaxDataUrlBytes are refused before anything is decoded, so a hostile page cannot make
// the back end hold an unbounded buffer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace quillmere::user {

// The largest picture accepted in either direction: 20 MiB of decoded bytes.
inline constexpr std::size_t kMaxDataUrlBytes = 20u * 1024u * 1024u;

struct DecodedDataUrl {
  std::string bytes;
  std::string extension;  // "png", "jpg" or "webp"
};

// Reads a data URL into its bytes and the extension of its media type ("image/png" -> "png",
// "image/jpeg" -> "jpg", "image/webp" -> "webp", anything else -> "png").
Result<DecodedDataUrl> decode_data_url_to_bytes(std::string_view url);

// The media type that a file extension (any case) stands for when a file becomes a data URL:
// jpg/jpeg -> image/jpeg, png -> image/png, webp, gif, svg -> image/svg+xml, else image/png.
std::string media_type_for_extension(std::string_view extension);

// "data:{mime};base64,{payload}" of a whole file, the media type from its extension. Files larger
// than kMaxDataUrlBytes are refused. Errors: "Failed to read {path}: {e}", the size refusal.
Result<std::string> image_file_to_data_url(const std::filesystem::path& path);

// The size refusal text shared by both directions.
std::string picture_too_large_message(std::size_t size);

// Whether the bytes begin as a PNG, JPEG, GIF or WebP file does. Every command that sets a
// picture takes only such bytes, whatever name or media type came with them: a page or an SVG
// stored as a picture would later run as a document.
bool is_picture_bytes(std::string_view bytes);

// The media type those leading bytes show ("image/png", "image/jpeg", "image/gif",
// "image/webp"), or none for any other bytes.
std::optional<std::string_view> picture_media_type(std::string_view bytes);

// The same as a check: "Not a picture: only PNG, JPEG, GIF and WebP images are accepted."
Status require_picture_bytes(std::string_view bytes);

}  // namespace quillmere::user
