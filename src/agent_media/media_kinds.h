// What counts as an image or an audio file: by extension for listing the agent's media folders,
// and by the leading bytes wherever outside bytes are stored or shown, since a name says nothing
// about what a file holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::agent_media {

// The extension after the last '.', ASCII-lower-cased; none when the name has no dot, begins
// with its only dot (".mp3") or the extension is not valid UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// Extensions compared exactly; callers lower-case first.
bool is_image_ext(std::string_view ext);      // png, jpg, jpeg, webp, gif, bmp
bool is_reference_image_ext(std::string_view ext);  // the same without bmp
bool is_audio_ext(std::string_view ext);      // mp3, wav, opus, aac, flac, m4a, ogg

// Media types by extension (missing extension: "png" and "mp3").
std::string_view image_ext_mime(std::optional<std::string_view> ext);
std::string_view audio_ext_mime(std::optional<std::string_view> ext);

// The media type the bytes announce (media_source's sniffers), or none when they are not one of
// the kinds below.
// Images: image/png, image/jpeg, image/gif, image/webp, image/bmp, and image/svg+xml when
// `allow_svg` (an SVG document is text that can carry scripts, so it is only shown, never
// stored as a reference). Audio: audio/mpeg (ID3 or an MPEG frame), audio/wav, audio/ogg,
// audio/opus (Ogg with an Opus head), audio/flac, audio/mp4, audio/aac (ADTS).
std::optional<std::string_view> sniff_image_mime(std::string_view bytes, bool allow_svg = false);
std::optional<std::string_view> sniff_audio_mime(std::string_view bytes);

}  // namespace quillmere::agent_media
