#include "agent_media/media_source.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agent_media/data_url.h"
#include "agent_media/media_kinds.h"
#include "crypto/base64.h"
#include "http_client/http_client.h"

namespace quillmere::agent_media {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::chrono::seconds kDownloadTimeout{60};

// The name of a source in messages: a data URL by its first characters only.
std::string source_label(std::string_view source) {
  if (source.starts_with("data:")) return std::string(source.substr(0, 32)) + (source.size() > 32 ? "…" : "");
  return std::string(source);
}

Result<std::string> checked_kind(std::string bytes, std::string_view source, MediaKind kind) {
  bool ok = false;
  switch (kind) {
    case MediaKind::kReferenceImage: {
      const auto mime = sniff_image_mime(bytes);
      ok = mime && *mime != "image/bmp";
      break;
    }
    case MediaKind::kPoolImage:
      ok = sniff_image_mime(bytes).has_value();
      break;
    case MediaKind::kAudio:
      ok = sniff_audio_mime(bytes).has_value();
      break;
  }
  if (!ok)
    return std::unexpected(
        fmt::format("{}: {}", kind == MediaKind::kAudio ? "Not an audio file" : "Not an image", source_label(source)));
  return bytes;
}

Result<std::string> from_data_url(std::string_view source, const SourcePolicy& policy) {
  const auto comma = source.find(',');
  if (comma == std::string_view::npos) return std::unexpected(std::string("Invalid data URL: no comma separator"));
  const std::string_view payload = source.substr(comma + 1);
  // Padding takes at most two bytes off what four characters carry.
  const auto too_large = [&] {
    return std::unexpected(fmt::format("Base64 decode failed: the payload is larger than {} bytes", policy.max_bytes));
  };
  if (payload.size() / 4 * 3 > policy.max_bytes + 2) return too_large();
  auto bytes = crypto::base64_decode(payload);
  if (!bytes) return std::unexpected(fmt::format("Base64 decode failed: {}", bytes.error()));
  if (bytes->size() > policy.max_bytes) return too_large();
  return bytes;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // without brackets
  std::string port;
  std::string origin;  // scheme://authority
};

Result<UrlParts> split_url(std::string_view url) {
  UrlParts out;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(std::string("not an absolute URL"));
  out.scheme = std::string(url.substr(0, sep));
  if (out.scheme != "https") return std::unexpected(fmt::format("only https addresses are fetched, not {}", out.scheme));
  const std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  out.origin = fmt::format("{}://{}", out.scheme, authority);
  if (authority.find('@') != std::string_view::npos) return std::unexpected(std::string("credentials in a URL are refused"));
  std::string_view host = authority, port = "443";
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("malformed host"));
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return std::unexpected(std::string("malformed host"));
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(std::string("no host"));
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::atoi(std::string(port).c_str()) == 0 || std::atoi(std::string(port).c_str()) > 65535)
    return std::unexpected(std::string("malformed port"));
  out.host = std::string(host);
  out.port = std::string(port);
  return out;
}

// Where a Location header leads from `current`: absolute URLs as they stand, "/path" on the
// same origin; other relative forms are refused.
Result<std::string> redirect_target(const UrlParts& current, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  if (location.starts_with("/") && !location.starts_with("//")) return current.origin + std::string(location);
  return std::unexpected(fmt::format("unsupported redirect to {}", location));
}

Result<std::string> from_web(std::string_view source, const SourcePolicy& policy) {
  std::string url(source);
  for (int hop = 0;; ++hop) {
    auto parts = split_url(url);
    if (!parts) return std::unexpected(fmt::format("Download failed: {}", parts.error()));
    http_client::Request request;
    request.url = url;
    request.total_timeout = kDownloadTimeout;
    request.idle_timeout = kDownloadTimeout;
    request.ca_file = policy.ca_file;
    request.max_body_bytes = policy.max_bytes;
    // Every connection goes to a public address only, checked where the socket is opened.
    request.public_only = true;
    auto response = http_client::perform(request);
    if (!response) {
      if (response.error().kind == http_client::Error::Kind::kTooLarge)
        return std::unexpected(fmt::format("Read failed: the body is larger than {} bytes", policy.max_bytes));
      return std::unexpected(fmt::format("Download failed: {}", response.error().message));
    }
    const long status = response->status;
    if (status >= 300 && status < 400) {
      const auto location = response->header("location");
      if (!location) return std::unexpected(fmt::format("Download failed: HTTP status {} without a Location", status));
      if (hop >= kMaxRedirects) return std::unexpected(std::string("Download failed: too many redirects"));
      auto next = redirect_target(*parts, *location);
      if (!next) return std::unexpected(fmt::format("Download failed: {}", next.error()));
      url = std::move(*next);
      continue;
    }
    if (status >= 400 || status < 200) return std::unexpected(fmt::format("Download failed: HTTP status {}", status));
    return std::move(response->body);
  }
}

Result<std::string> from_local_file(std::string_view source, const SourcePolicy& policy) {
  const fs::path path(source);
  std::error_code ec;
  if (policy.readable) {
    // Judged before the file is even looked at, so a refusal says nothing of what exists there.
    const auto resolved = security::resolve_for_check(fs::absolute(path, ec));
    if (ec || !resolved || !security::resolved_whitelist(*policy.readable).allows(*resolved, security::AccessMode::Read))
      return std::unexpected(fmt::format("Not readable by the agent: {}", source));
  }
  if (!fs::exists(path, ec)) return std::unexpected(fmt::format("Source file not found: {}", source));
  auto bytes = read_bounded_file(path, policy.max_bytes);
  if (!bytes) return std::unexpected(fmt::format("Copy failed: {}", bytes.error()));
  return bytes;
}

}  // namespace

Result<std::string> read_media_source(std::string_view source, MediaKind kind, const SourcePolicy& policy) {
  Result<std::string> bytes;
  if (source.starts_with("data:"))
    bytes = from_data_url(source, policy);
  else if (source.starts_with("http://") || source.starts_with("https://"))
    bytes = from_web(source, policy);
  else
    bytes = from_local_file(source, policy);
  if (!bytes) return bytes;
  return checked_kind(std::move(*bytes), source, kind);
}

}  // namespace quillmere::agent_media
