/*
 * Converts pictures between data URLs and raw bytes, and recognises picture formats by their
 * leading bytes. An incoming URL is taken apart from left to right and then decoded; an outgoing
 * file is read whole and encoded. Both directions share one size limit and test it twice, first on
 * a cheap estimate and then on the bytes actually held. Neither direction inspects the content, so
 * a caller that needs a real picture has to run require_picture_bytes on the bytes itself.
 */
#include "user/data_url.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "user/io_text.h"
#include "utils/text.h"

namespace quillmere::user {

std::string picture_too_large_message(std::size_t size) {
  return fmt::format("Picture too large: {} bytes (the limit is 20 MiB).", size);
}

std::optional<std::string_view> picture_media_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png"sv;
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg"sv;
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "image/gif"sv;
  // The four bytes between RIFF and WEBP hold a length that differs from file to file, so they are
  // skipped. The size test must come first, because substr throws when its start lies past the
  // end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "image/webp"sv;
  return std::nullopt;
}

bool is_picture_bytes(std::string_view bytes) { return picture_media_type(bytes).has_value(); }

Status require_picture_bytes(std::string_view bytes) {
  if (is_picture_bytes(bytes)) return {};
  return fail("Not a picture: only PNG, JPEG, GIF and WebP images are accepted.");
}

Result<DecodedDataUrl> decode_data_url_to_bytes(std::string_view url) {
  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kBase64 = "base64,";
  if (!url.starts_with(kPrefix)) return fail("Invalid data URL: missing data: prefix");
  std::string_view rest = url.substr(kPrefix.size());
  const auto semicolon = rest.find(';');
  if (semicolon == std::string_view::npos) return fail("Invalid data URL: missing semicolon");
  const std::string_view media_type = rest.substr(0, semicolon);
  rest = rest.substr(semicolon + 1);
  // Only the first semicolon is looked for, so a URL with a further parameter, such as
  // image/png;charset=utf-8;base64, is refused here.
  if (!rest.starts_with(kBase64)) return fail("Invalid data URL: missing base64, prefix");
  const std::string_view payload = rest.substr(kBase64.size());
  // Refuse by length before decoding: four characters carry at most three bytes.
  const std::size_t upper_bound = payload.size() / 4 * 3;
  // Padding can put the bound up to two bytes above the real size, hence the + 2. A picture of
  // exactly 20971520 bytes takes 27962028 characters, which gives a bound of 20971521 and must
  // pass; the check after decoding is the exact one.
  if (upper_bound > kMaxDataUrlBytes + 2) return fail(picture_too_large_message(upper_bound));
  auto bytes = crypto::base64_decode(payload);
  if (!bytes) return fail("Base64 decode error: " + bytes.error());
  if (bytes->size() > kMaxDataUrlBytes) return fail(picture_too_large_message(bytes->size()));
  DecodedDataUrl decoded;
  decoded.bytes = std::move(*bytes);
  if (media_type == "image/png") decoded.extension = "png";
  else if (media_type == "image/jpeg") decoded.extension = "jpg";
  else if (media_type == "image/webp") decoded.extension = "webp";
  else decoded.extension = "png";
  return decoded;
}

std::string media_type_for_extension(std::string_view extension) {
  const std::string ext = utils::ascii_lowercase(extension);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  return "image/png";
}

Result<std::string> image_file_to_data_url(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxDataUrlBytes) return fail(picture_too_large_message(size));
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(fmt::format("Failed to read {}: {}", path.string(), bytes.error()));
  // Catches a file that grew after file_size was asked, or whose size could not be determined.
  if (bytes->size() > kMaxDataUrlBytes) return fail(picture_too_large_message(bytes->size()));
  std::string ext = path.extension().string();
  // extension() keeps the leading dot, which media_type_for_extension does not expect. A name
  // ending in a bare dot becomes empty here and is treated as png.
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty()) ext = "png";
  return fmt::format("data:{};base64,{}", media_type_for_extension(ext),
                     crypto::base64_encode(*bytes));
}

}  // namespace quillmere::user
