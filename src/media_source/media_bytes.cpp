/*
 * Recognises pictures and sound by their leading bytes and compares the result with the type a
 * sender declared. The sniffers try one signature after another and answer with the first that
 * fits, or none; accepted_media_type chooses the sniffer for a use, and declared_type_agrees
 * brings a sender's spelling to the sniffers' names before comparing.
 */
#include "media_source/media_bytes.h"

#include <algorithm>
#include <utility>

#include "utils/text.h"

namespace quillmere::media_source {

namespace {

// The size test comes first because substr throws when `at` lies past the end. "WEBP" at 8
// therefore needs at least 12 bytes.
bool starts(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

// char may be signed, in which case a raw 0xFF would compare as -1. The caller makes sure that i
// is in range.
unsigned char byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// An SVG document: optional byte-order mark, white space, XML prolog, comments or a doctype
// before an <svg element within the first few kilobytes.
bool looks_like_svg(std::string_view bytes) {
  std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 4096));
  if (starts(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  const auto first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || head[first] != '<') return false;
  head.remove_prefix(first);
  if (starts(head, "<svg")) return true;
  // Some other opening is accepted only if it is one of these three, so an HTML page that merely
  // contains an <svg element is not taken for a picture unless it starts with one of them.
  if (!starts(head, "<?xml") && !starts(head, "<!--") && !starts(head, "<!DOCTYPE")) return false;
  return head.find("<svg") != std::string_view::npos;
}

// Other names senders use for the types the sniffers answer with.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"image/jpg", "image/jpeg"},     {"image/pjpeg", "image/jpeg"},  {"image/x-ms-bmp", "image/bmp"},
    {"image/x-bmp", "image/bmp"},    {"audio/mp3", "audio/mpeg"},    {"audio/mpeg3", "audio/mpeg"},
    {"audio/x-mp3", "audio/mpeg"},   {"audio/x-mpeg", "audio/mpeg"}, {"audio/x-wav", "audio/wav"},
    {"audio/wave", "audio/wav"},     {"audio/vnd.wave", "audio/wav"}, {"audio/x-flac", "audio/flac"},
    {"audio/x-m4a", "audio/mp4"},    {"audio/m4a", "audio/mp4"},     {"audio/x-aac", "audio/aac"},
    {"audio/aacp", "audio/aac"},     {"application/ogg", "audio/ogg"}, {"audio/vorbis", "audio/ogg"},
};

std::string canonical_type(std::string_view declared) {
  // Parameters are cut off before the lookup: "Audio/X-WAV; rate=8000" becomes "audio/x-wav" and
  // then "audio/wav". A type without an alias is returned as cleaned.
  std::string type = utils::ascii_lowercase(utils::trim_whitespace(declared.substr(0, declared.find(';'))));
  for (const auto& [alias, canonical] : kAliases)
    if (type == alias) return std::string(canonical);
  return type;
}

}  // namespace

std::optional<std::string_view> sniff_image_type(std::string_view bytes, bool allow_svg) {
  if (starts(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return "image/gif";
  // RIFF is a container shared with WAV, so the form name at byte 8 decides.
  if (starts(bytes, "RIFF") && starts(bytes, "WEBP", 8)) return "image/webp";
  if (starts(bytes, "BM") && bytes.size() >= 26) return "image/bmp";
  if (allow_svg && looks_like_svg(bytes)) return "image/svg+xml";
  return std::nullopt;
}

std::optional<std::string_view> sniff_audio_type(std::string_view bytes) {
  if (starts(bytes, "ID3")) return "audio/mpeg";
  if (starts(bytes, "RIFF") && starts(bytes, "WAVE", 8)) return "audio/wav";
  if (starts(bytes, "OggS")) {
    const std::string_view head = bytes.substr(0, std::min<std::size_t>(bytes.size(), 128));
    return head.find("OpusHead") != std::string_view::npos ? "audio/opus" : "audio/ogg";
  }
  if (starts(bytes, "fLaC")) return "audio/flac";
  if (starts(bytes, "ftyp", 4)) return "audio/mp4";
  if (bytes.size() >= 2 && byte_at(bytes, 0) == 0xFF) {
    const unsigned char b1 = byte_at(bytes, 1);
    // FF F1 gives F1 & F6 = F0, hence AAC. FF FB gives F2, so it goes on to the next test, where
    // the layer bits are 02 and it is MPEG audio.
    if ((b1 & 0xF6) == 0xF0) return "audio/aac";  // ADTS: sync word, layer 00
    if ((b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0) return "audio/mpeg";  // MPEG audio frame, layer I-III
  }
  return std::nullopt;
}

std::optional<std::string_view> accepted_media_type(std::string_view bytes, Accept accept) {
  switch (accept) {
    case Accept::kPicture: {
      const auto type = sniff_image_type(bytes);
      // Bitmaps are recognised but refused for this use; kPictureOrBitmap lets them through.
      if (type && *type == "image/bmp") return std::nullopt;
      return type;
    }
    case Accept::kPictureOrBitmap:
      return sniff_image_type(bytes);
    case Accept::kAudio:
      return sniff_audio_type(bytes);
  }
  return std::nullopt;
}

bool declared_type_agrees(std::string_view declared, std::string_view actual) {
  const std::string type = canonical_type(declared);
  // An empty or generic type claims nothing, so it cannot contradict the bytes.
  if (type.empty() || type == "application/octet-stream" || type == actual) return true;
  // An Opus stream is an Ogg file, and senders often say so.
  return actual == "audio/opus" && type == "audio/ogg";
}

}  // namespace quillmere::media_source
