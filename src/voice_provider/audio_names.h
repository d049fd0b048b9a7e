// Small rules every provider shares: the mime type of an audio name, the extension of a
// downloaded audio URL, a cut at a character count, the clock in milliseconds, and the data URL
// of an audio file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::voice_provider {

// By substring of the ASCII-lowered input, first match wins: wav, ogg, flac, m4a/mp4
// ("audio/mp4"); anything else "audio/mpeg".
std::string audio_mime(std::string_view name);
// The text after the last '.' of the part before the first '?', when it is exactly one of mp3,
// wav, ogg, m4a, flac (case-sensitive); "mp3" otherwise.
std::string audio_url_ext(std::string_view url);
// The first `max` characters (code points) of `text`; no ellipsis.
std::string truncate(std::string_view text, std::size_t max);
// Milliseconds since the epoch, 0 before it.
std::uint64_t now_unix_millis();
// "data:{mime};base64,{bytes}" of the file, none when it cannot be read.
std::optional<std::string> file_data_url(const std::filesystem::path& path, std::string_view mime);

}  // namespace quillmere::voice_provider
