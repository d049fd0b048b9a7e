/*
 * Turns a media file into data URL text by a bounded read, a media type check and Base64 encoding.
 * The two public converters differ only in the kind they pass to the shared routine, which picks
 * the type test and the refusal text. The encoder appends straight to the string that already
 * holds the URL prefix, and it carries incomplete groups between writes, so finish must come after
 * the last write.
 */
#include "agent_media/data_url.h"

#include <fmt/format.h>

#include <system_error>

#include "agent_media/media_kinds.h"
#include "crypto/encrypted_file.h"

namespace quillmere::agent_media {

namespace fs = std::filesystem;

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum class Kind { kImage, kAudio };

Result<std::string> file_to_data_url(const fs::path& path, Kind kind) {
  auto bytes = read_bounded_file(path, kMaxDataUrlFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  const auto ext = lower_extension(path);
  std::string_view mime;
  // An empty file has no bytes to recognise, so the extension decides and the payload stays empty.
  if (bytes->empty()) {
    mime = kind == Kind::kImage ? image_ext_mime(ext) : audio_ext_mime(ext);
  } else {
    const auto sniffed = kind == Kind::kImage ? sniff_image_mime(*bytes, true) : sniff_audio_mime(*bytes);
    if (!sniffed)
      return std::unexpected(fmt::format("{}: {}", kind == Kind::kImage ? "Not an image file" : "Not an audio file",
                                         path.string()));
    mime = *sniffed;
  }
  std::string out = fmt::format("data:{};base64,", mime);
  // Base64 needs four characters for each started group of three bytes: 10 bytes give (10 + 2) / 3
  // * 4 = 16. Reserving them keeps the string from regrowing during a large encode.
  out.reserve(out.size() + (bytes->size() + 2) / 3 * 4);
  Base64Encoder encoder(out);
  encoder.write(*bytes);
  encoder.finish();
  return out;
}

}  // namespace

std::size_t Base64Encoder::write(std::string_view bytes) {
  for (char c : bytes) {
    pending_[pending_count_++] = static_cast<unsigned char>(c);
    // A full group is flushed at once, so between writes the count is 0 to 2 and the index above
    // stays inside pending_. The bytes of "Man" (4D 61 6E) give indexes 19, 22, 5 and 46, hence
    // "TWFu".
    if (pending_count_ == 3) {
      const unsigned char b0 = pending_[0], b1 = pending_[1], b2 = pending_[2];
      out_.push_back(kAlphabet[b0 >> 2]);
      out_.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
      out_.push_back(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]);
      out_.push_back(kAlphabet[b2 & 63]);
      pending_count_ = 0;
    }
  }
  return bytes.size();
}

// The missing low bits are filled with zeros: "M" alone ends as "TQ==", "Ma" as "TWE=".
void Base64Encoder::finish() {
  const unsigned char b0 = pending_[0], b1 = pending_[1];
  if (pending_count_ == 1) {
    out_.push_back(kAlphabet[b0 >> 2]);
    out_.push_back(kAlphabet[(b0 & 3) << 4]);
    out_.append("==");
  } else if (pending_count_ == 2) {
    out_.push_back(kAlphabet[b0 >> 2]);
    out_.push_back(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
    out_.push_back(kAlphabet[(b1 & 15) << 2]);
    out_.push_back('=');
  }
  // With the count cleared, a second finish adds nothing.
  pending_count_ = 0;
}

Result<std::string> read_bounded_file(const fs::path& path, std::size_t limit) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), ec.message()));
  // The status follows links, so a link to a regular file passes, while a folder or pipe is
  // refused before anything tries to read it.
  if (!fs::is_regular_file(status))
    return std::unexpected(fmt::format("Failed to read {}: not a regular file", path.string()));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), ec.message()));
  // A sealed blob carries a fixed overhead over the bytes it holds.
  if (size > limit + 64)
    return std::unexpected(fmt::format("File too large: {} ({} bytes, at most {})", path.string(), size, limit));
  auto bytes = crypto::read_encrypted_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // The exact limit applies to the opened content: a plain file of limit + 10 bytes passes the
  // test above and is refused here.
  if (bytes->size() > limit)
    return std::unexpected(
        fmt::format("File too large: {} ({} bytes, at most {})", path.string(), bytes->size(), limit));
  return bytes;
}

Result<std::string> image_file_to_data_url(const fs::path& path) { return file_to_data_url(path, Kind::kImage); }

Result<std::string> audio_file_to_data_url(const fs::path& path) { return file_to_data_url(path, Kind::kAudio); }

}  // namespace quillmere::agent_media
