/*
 * Classifies media two ways: by a file name's extension and by the leading bytes. lower_extension
 * prepares the text that the is_*_ext checks and the *_ext_mime tables compare against lower-case
 * literals, so it has to run before them. The sniffers ignore names and hand the bytes to
 * media_source. Nothing here opens a file or keeps state.
 */
#include "agent_media/media_kinds.h"

#include <algorithm>
#include <initializer_list>

#include "media_source/media_bytes.h"
#include "utils/utf8.h"

namespace quillmere::agent_media {

namespace {

// Exact, case-sensitive comparison: "png" matches, "PNG" does not.
bool one_of(std::string_view ext, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), ext) != set.end();
}

}  // namespace

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // For "take.1.MP3" the last dot is at 6 and "mp3" comes out.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!utils::is_valid_utf8(ext)) return std::nullopt;
  // Bytes outside A-Z pass unchanged, so multi-byte UTF-8 characters stay whole, whatever the
  // locale.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

bool is_image_ext(std::string_view ext) { return one_of(ext, {"png", "jpg", "jpeg", "webp", "gif", "bmp"}); }

bool is_reference_image_ext(std::string_view ext) { return one_of(ext, {"png", "jpg", "jpeg", "webp", "gif"}); }

bool is_audio_ext(std::string_view ext) { return one_of(ext, {"mp3", "wav", "opus", "aac", "flac", "m4a", "ogg"}); }

// An unrecognised extension gets the same answer as a missing one.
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
  return media_source::sniff_image_type(bytes, allow_svg);
}

std::optional<std::string_view> sniff_audio_mime(std::string_view bytes) { return media_source::sniff_audio_type(bytes); }

}  // namespace quillmere::agent_media
