#include "agent_media/media_kinds.h"

#include <algorithm>
#include <initializer_list>

#include "utils/utf8.h"

namespace quillmere::agent_media {

namespace {

bool one_of(std::string_view ext, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

bool starts(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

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
  if (!starts(head, "<?xml") && !starts(head, "<!--") && !starts(head, "<!DOCTYPE")) return false;
  return head.find("<svg") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!utils::is_valid_utf8(ext)) return std::nullopt;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

bool is_image_ext(std::string_view ext) { return one_of(ext, {"png", "jpg", "jpeg", "webp", "gif", "bmp"}); }

bool is_reference_image_ext(std::string_view ext) { return one_of(ext, {"png", "jpg", "jpeg", "webp", "gif"}); }

bool is_audio_ext(std::string_view ext) { return one_of(ext, {"mp3", "wav", "opus", "aac", "flac", "m4a", "ogg"}); }

std::string_view image_ext_mime(std::optional<std::string_view> ext) {
  if (!ext) return "image/png";
  if (*ext == "jpg" || *ext == "jpeg") return "image/jpeg";
  if (*ext == "webp") return "image/webp";
  if (*ext == "gif") return "image/gif";
  if (*ext == "svg") return "image/svg+xml";
  return "image/png";
}

std::string_view audio_ext_mime(std::optional<std::string_view> ext) {
  if (!ext) return "audio/mpeg";
  if (*ext == "wav") return "audio/wav";
  if (*ext == "ogg") return "audio/ogg";
  if (*ext == "flac") return "audio/flac";
  if (*ext == "m4a" || *ext == "mp4") return "audio/mp4";
  if (*ext == "aac") return "audio/aac";
  if (*ext == "opus") return "audio/opus";
  return "audio/mpeg";
}

std::optional<std::string_view> sniff_image_mime(std::string_view bytes, bool allow_svg) {
  if (starts(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(bytes, "GIF87a") || starts(bytes, "GIF89a")) return "image/gif";
  if (starts(bytes, "RIFF") && starts(bytes, "WEBP", 8)) return "image/webp";
  if (starts(bytes, "BM") && bytes.size() >= 26) return "image/bmp";
  if (allow_svg && looks_like_svg(bytes)) return "image/svg+xml";
  return std::nullopt;
}

std::optional<std::string_view> sniff_audio_mime(std::string_view bytes) {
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
    if ((b1 & 0xF6) == 0xF0) return "audio/aac";  // ADTS: sync word, layer 00
    if ((b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0) return "audio/mpeg";  // MPEG audio frame, layer I-III
  }
  return std::nullopt;
}

}  // namespace quillmere::agent_media
