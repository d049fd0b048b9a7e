// Media files as data URLs ("data:<type>;base64,<payload>") for the page, which shows pictures
// and plays audio from anywhere on disk through them, and the streaming Base64 encoder behind
// them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::agent_media {

// The largest file read into a data URL (its text is a third larger still).
inline constexpr std::size_t kMaxDataUrlFileBytes = std::size_t{48} << 20;

// Standard Base64 with padding, appended to a buffer the caller owns; the output equals the
// one-pass encoding of the same bytes however the writes are split.
class Base64Encoder {
 public:
  explicit Base64Encoder(std::string& out) : out_(out) {}
  // Takes all of `bytes`; answers their count.
  std::size_t write(std::string_view bytes);
  // Appends the pending one or two bytes with their padding (nothing when none is pending).
  void finish();

 private:
  std::string& out_;
  unsigned char pending_[3] = {};
  std::size_t pending_count_ = 0;
};

// The file as a data URL. The media type is what the bytes are (an empty file takes the
// extension's); bytes that are no image, or no audio, are refused ("Not an image file: {}",
// "Not an audio file: {}"), as are files over the limit ("File too large: {} ({} bytes, at most
// {})") and anything but a regular file. A voice sample sealed under the vault is opened first.
// A missing or unreadable file: "Failed to read {}: {}".
Result<std::string> image_file_to_data_url(const std::filesystem::path& path);
Result<std::string> audio_file_to_data_url(const std::filesystem::path& path);

// Reads a whole regular file of at most `limit` bytes (the two texts above for too large and
// not a regular file), opening it when it is sealed under the vault.
Result<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace quillmere::agent_media
