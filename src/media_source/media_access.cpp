/*
 * Puts the media checks in front of disk and network reads and turns their failures into texts for
 * the caller. Local pictures pass through the source reader's limits and are then typed by their
 * bytes; remote fetches go through its public-address fetch. The remaining helpers shape parts of
 * HTTP answers and read the clock.
 */
#include "media_source/media_access.h"

#include <chrono>

#include <fmt/format.h>

#include "media_source/source_reader.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::media_source {

Result<std::string> picture_type_of(std::string_view bytes, std::string_view what) {
  if (auto type = accepted_media_type(bytes, Accept::kPicture)) return std::string(*type);
  return fail(describe(SourceFailure{.kind = SourceFailure::Kind::kNotMedia, .accept = Accept::kPicture}, what));
}

Result<Picture> read_local_picture(std::string_view path, const LocalReads& reads, std::string_view noun) {
  SourceOptions options;
  // A null pointer here stands for a call without a whitelist, the user's own; the pointer is
  // valid only as long as reads.
  options.readable = reads.whitelist ? &*reads.whitelist : nullptr;
  options.max_bytes = kMaxSourceBytes;
  auto bytes = read_local_file(path, options);
  if (!bytes) {
    const SourceFailure& f = bytes.error();
    switch (f.kind) {
      case SourceFailure::Kind::kNotReadable:
        return fail(fmt::format("{} lies outside the folders this agent may read", path));
      case SourceFailure::Kind::kTooLarge:
        return fail(fmt::format("{} is larger than {}", path, size_text(kMaxSourceBytes)));
      default:
        return fail(fmt::format("Failed to read {}{}: {}", noun, path, f.detail));
    }
  }
  auto type = picture_type_of(*bytes, path);
  if (!type) return fail(std::move(type.error()));
  return Picture{std::move(*bytes), std::move(*type)};
}

std::optional<std::string> status_error(const http_client::Response& response) {
  // Redirect answers (300 to 399) also count as no error here.
  if (response.status < 400) return std::nullopt;
  return fmt::format("HTTP status {}", response.status);
}

Result<http_client::Response> fetch_https(const std::string& url, std::chrono::milliseconds timeout,
                                          std::size_t max_bytes, const Remote& remote) {
  if (!url.starts_with("https://")) return fail("only https addresses are fetched");
  auto response = fetch_public_https(url, timeout, max_bytes, remote);
  if (!response) return fail(describe(response.error(), url));
  return std::move(*response);
}

std::string shown_error_body(std::string_view body, const std::vector<std::string>& secrets) {
  // Secrets are replaced before the cut; the other way round, one lying across the limit would
  // lose its tail, no longer match, and show its first part.
  std::string shown = http_client::redact(std::string(body), secrets);
  if (shown.size() <= kMaxErrorBodyBytes) return utils::utf8_lossy(shown);
  std::size_t cut = kMaxErrorBodyBytes;
  // Back up to the start of a character, so the cut never splits one.
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  return utils::utf8_lossy(std::string_view(shown).substr(0, cut)) + "…";
}

std::string media_type_of(std::string_view content_type) {
  // Without a semicolon, find gives npos and substr takes the whole value; " Image/PNG; q=1" gives
  // "image/png".
  const auto semicolon = content_type.find(';');
  return utils::ascii_lowercase(utils::trim_whitespace(content_type.substr(0, semicolon)));
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace quillmere::media_source
