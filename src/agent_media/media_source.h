// The bytes behind a media source text for the agent's media stores, read by the shared media
// source reader (media_source/source_reader.h: data URLs measured before decoding and their
// declared type checked against the bytes; https from public addresses only, every redirect hop
// checked; local files only where the caller may read, links resolved), with a sealed local
// file opened, under this module's limit and in this module's words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "security/whitelist.h"
#include "utils/result.h"

namespace quillmere::agent_media {

enum class MediaKind {
  kReferenceImage,  // png, jpeg, webp, gif
  kPoolImage,       // the same and bmp
  kAudio,           // mp3, wav, ogg, opus, flac, mp4 audio, aac
};

// The most bytes a source may bring.
inline constexpr std::size_t kMaxSourceBytes = std::size_t{48} << 20;

// Limits of a source. The defaults are what every command of the page uses (the user picked the
// file); tests name their own CA file.
struct SourcePolicy {
  // An agent's tool call: a local path must lie where this whitelist grants reading, judged on
  // the path with its links resolved. None for the page's own calls.
  const security::Whitelist* readable = nullptr;
  std::optional<std::string> ca_file;
  std::size_t max_bytes = kMaxSourceBytes;
};

// Error texts: "Invalid data URL: no comma separator", "Base64 decode failed: {}", "Download
// failed: {}", "Read failed: {}", "Source file not found: {}", "Copy failed: {}", "Not readable
// by the agent: {}", and for bytes of the wrong kind "Not an image: {}" / "Not an audio file:
// {}" naming the source (a data URL is named by its first characters only), and for a data URL
// whose declared type the bytes contradict "The data URL declares {type} but holds {type}".
Result<std::string> read_media_source(std::string_view source, MediaKind kind, const SourcePolicy& policy = {});

}  // namespace quillmere::agent_media
