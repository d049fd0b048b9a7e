// What media a file holds, told by its leading bytes: a name or a declared media type says
// nothing about what the bytes are, and every store, upload and page view of outside bytes asks
// here first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::media_source {

// The media type the bytes announce, or none when they are not one of the kinds below.
// Images: image/png, image/jpeg, image/gif, image/webp, image/bmp, and image/svg+xml when
// `allow_svg` (an SVG document is text that can carry scripts, so it is only shown, never
// stored or sent). Audio: audio/mpeg (ID3 or an MPEG frame), audio/wav, audio/ogg, audio/opus
// (Ogg with an Opus head), audio/flac, audio/mp4, audio/aac (ADTS).
std::optional<std::string_view> sniff_image_type(std::string_view bytes, bool allow_svg = false);
std::optional<std::string_view> sniff_audio_type(std::string_view bytes);

// What a caller takes.
enum class Accept {
  kPicture,          // PNG, JPEG, GIF, WebP
  kPictureOrBitmap,  // the same and BMP
  kAudio,            // the audio types above
};

// The bytes' media type when they are media the caller takes, else none.
std::optional<std::string_view> accepted_media_type(std::string_view bytes, Accept accept);

// The declared media type a sender may give for bytes of `actual` type: the type itself in any
// case, its common aliases ("image/jpg", "audio/mp3", "audio/x-wav", "audio/ogg" for Opus, ...),
// "application/octet-stream" and nothing (no claim). Parameters after ';' are ignored.
bool declared_type_agrees(std::string_view declared, std::string_view actual);

}  // namespace quillmere::media_source
