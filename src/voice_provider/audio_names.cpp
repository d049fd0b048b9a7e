/*
 * Stateless helpers for naming, cutting and encoding audio data; the two format lookups fall back
 * to MP3 when nothing matches.
 */
#include "voice_provider/audio_names.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "crypto/base64.h"
#include "utils/text.h"

namespace quillmere::voice_provider {

std::string audio_mime(std::string_view name) {
  const std::string lower = utils::ascii_lowercase(name);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  // The word may stand anywhere, so the order decides: "take.wav.mp3" gives "audio/wav".
  if (has("wav")) return "audio/wav";
  if (has("ogg")) return "audio/ogg";
  if (has("flac")) return "audio/flac";
  if (has("m4a") || has("mp4")) return "audio/mp4";
  return "audio/mpeg";
}

std::string audio_url_ext(std::string_view url) {
  std::string_view path = url.substr(0, url.find('?'));
  const auto dot = path.rfind('.');
  // With no dot the whole path is compared, so a bare "wav" is accepted as an extension.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (std::string_view known : {"mp3", "wav", "ogg", "m4a", "flac"})
    if (ext == known) return std::string(known);
  return "mp3";
}

std::string truncate(std::string_view text, std::size_t max) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls before the first character too many, never inside one: "héllo" with max 2
      // stops at byte 3 and keeps both bytes of "é".
      if (chars == max) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

std::uint64_t now_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string> file_data_url(const std::filesystem::path& path, std::string_view mime) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail bit on `bytes`, not on `in`, so it still yields a URL.
  if (in.bad()) return std::nullopt;
  return "data:" + std::string(mime) + ";base64," + crypto::base64_encode(bytes.str());
}

}  // namespace quillmere::voice_provider
