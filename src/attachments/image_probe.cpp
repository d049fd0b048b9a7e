/*
 * Reads type and size from a file's first bytes without decoding any image. Both public functions
 * try the signatures in turn and give nullopt when none fits. Most formats keep the size at a
 * fixed offset; JPEG needs a walk through its segments. The byte readers check no bounds, so the
 * length has to be tested before they are called.
 */
#include "attachments/image_probe.h"

namespace quillmere::attachments {

namespace {

// The casts keep bytes above 0x7F from being sign-extended where char is signed. The bytes 01 2C
// give 300 here, and 2C 01 give 300 in le16.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (static_cast<std::uint8_t>(b[at + 2]) << 16); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";

// Starts behind the two-byte start marker and hops from segment to segment until a frame header
// turns up. Running off the end, or finding no 0xFF where a marker is due, gives nullopt.
std::optional<PixelSize> jpeg_size(std::string_view b) {
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (static_cast<std::uint8_t>(b[i]) != 0xFF) return std::nullopt;
    const std::uint8_t marker = static_cast<std::uint8_t>(b[i + 1]);
    // A marker may be preceded by extra 0xFF fill bytes; they are skipped one at a time.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone with no length field, so reading one here would misplace the walk.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    const std::uint32_t length = be16(b, i + 2);
    // The length counts its own two bytes, so less than 2 is damage. A segment at 2 with length 16
    // puts the next marker at 2 + 2 + 16 = 20.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie within the frame range but are no frame headers: they are Huffman tables,
    // a reserved code and arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 9 > b.size()) return std::nullopt;
      // Marker, length and one precision byte take five bytes; then height comes before width.
      PixelSize size{be16(b, i + 7), be16(b, i + 5)};
      if (size.width == 0 || size.height == 0) return std::nullopt;
      return size;
    }
    i += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> guess_mime_from_bytes(std::string_view b) {
  if (b.starts_with(kPng)) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // RIFF is shared by WebP and WAV, so bytes 8 to 11 decide. The size test also keeps substr from
  // throwing on a short file.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with("BM")) return "image/bmp";
  if (b.starts_with("%PDF-")) return "application/pdf";
  if (b.starts_with("PK\x03\x04")) return "application/zip";
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return "video/mp4";
  if (b.starts_with("OggS")) return "audio/ogg";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WAVE") return "audio/wav";
  if (b.starts_with("ID3")) return "audio/mpeg";
  return std::nullopt;
}

std::optional<PixelSize> image_pixel_size(std::string_view b) {
  if (b.starts_with(kPng)) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    PixelSize size{be32(b, 16), be32(b, 20)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
  }
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) {
    if (b.size() < 10) return std::nullopt;
    return PixelSize{le16(b, 6), le16(b, 8)};
  }
  if (b.starts_with("\xFF\xD8")) return jpeg_size(b);
  if (b.size() >= 30 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    const std::string_view chunk = b.substr(12, 4);
    // VP8X stores each canvas side less one in 24 bits.
    if (chunk == "VP8X") return PixelSize{le24(b, 24) + 1, le24(b, 27) + 1};
    // The low 14 bits are the size; the upper two hold a scaling hint and are masked off.
    if (chunk == "VP8 ") return PixelSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    if (chunk == "VP8L") {
      // Two 14-bit fields, each one less than the size: 7848575 is 479 * 16384 + 639, which gives
      // 640 by 480.
      const std::uint32_t bits = le32(b, 21);
      return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    return std::nullopt;
  }
  if (b.starts_with("BM") && b.size() >= 26) {
    // A negative height marks rows stored top-down, so -480 means 480. Negating in 64 bits avoids
    // overflow for the smallest 32-bit value.
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    return PixelSize{le32(b, 18), static_cast<std::uint32_t>(height < 0 ? -static_cast<std::int64_t>(height) : height)};
  }
  return std::nullopt;
}

}  // namespace quillmere::attachments
