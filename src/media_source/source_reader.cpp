/*
 * Turns a text naming media into bytes whose type has been established from their content.
 * read_source picks the form by prefix and hands over to decode_data_url, fetch_public_https or
 * read_local_file; the last two return unjudged bytes, which read_source then tests, while a data
 * URL is judged where it is decoded. Each path applies the size limit before holding the whole
 * input where it can, and reports trouble as a SourceFailure that describe can put into words. The
 * only state shared between calls is the test CA file, kept behind a mutex.
 */
#include "media_source/source_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "fsio/unique_fd.h"
#include "utils/text.h"

namespace quillmere::media_source {

namespace fs = std::filesystem;
using Kind = SourceFailure::Kind;

namespace {

std::unexpected<SourceFailure> failure(Kind kind, std::string detail = {}) {
  return std::unexpected(SourceFailure{.kind = kind, .detail = std::move(detail)});
}

std::unexpected<SourceFailure> too_large(std::size_t limit, std::uint64_t size = 0, std::string detail = {}) {
  return std::unexpected(SourceFailure{.kind = Kind::kTooLarge, .detail = std::move(detail), .limit = limit, .size = size});
}

std::unexpected<SourceFailure> not_media(Accept accept) {
  return std::unexpected(SourceFailure{.kind = Kind::kNotMedia, .accept = accept});
}

// Reads at most `limit` + 1 bytes of an open file, so a longer one is seen without holding it.
Result<std::string> read_at_most(int fd, std::size_t limit) {
  std::string out;
  char buffer[64 * 1024];
  while (out.size() <= limit) {
    // The one byte over the limit is the signal: with a limit of 10, a longer file yields 11 bytes
    // and the loop ends, so the caller sees the excess by comparing sizes. Short reads simply go
    // round again until the end of the file.
    const std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is retried and not reported
      // as a failure.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The bytes a canonical padded Base64 text of this length decodes to; none when the length
// cannot be one.
std::optional<std::size_t> decoded_length(std::string_view payload) {
  // Only the length and the last two characters are looked at; wrong characters are left to the
  // decoder. "iVBORw==" has 8 characters, so 8 / 4 * 3 - 2 = 4 bytes, and an empty payload gives
  // 0.
  if (payload.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!payload.empty() && payload.back() == '=') ++padding;
  if (payload.size() >= 2 && payload[payload.size() - 2] == '=') ++padding;
  return payload.size() / 4 * 3 - padding;
}

// What is kept of the current hop: redirect_target builds the next address from origin and path
// when a Location is relative. The query is left out because no relative form inherits it here.
struct UrlParts {
  std::string scheme;  // lower-cased
  std::string origin;  // scheme://authority as written
  std::string path;    // from the first '/' of the path up to '?' or '#', "/" when none
};

std::optional<std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme.front())) return std::nullopt;
  for (char c : scheme)
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  return utils::ascii_lowercase(scheme);
}

// The parts of an https address that decide where it goes; refuses what the guarded fetch must
// not be asked for (another scheme, credentials, an unusable host or port).
SourceResult<UrlParts> split_https(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme || url.substr(scheme->size(), 3) != "://") return failure(Kind::kBadAddress, "not an absolute URL");
  if (*scheme != "https") return failure(Kind::kNotHttps, *scheme);
  const std::string_view rest = url.substr(scheme->size() + 3);
  // Without a path, query or fragment this is npos, and the authority is then all that remains.
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  // Only the authority is searched, so an '@' in the path or the query is allowed.
  if (authority.find('@') != std::string_view::npos) return failure(Kind::kCredentials);
  std::string_view host = authority, port = "443";
  if (authority.starts_with("[")) {
    // An IPv6 host contains colons itself, so its port is looked for only after the closing
    // bracket: "[2001:db8::1]:8443" gives the host 2001:db8::1 and the port 8443.
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return failure(Kind::kBadAddress, "malformed host");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return failure(Kind::kBadAddress, "malformed host");
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return failure(Kind::kBadAddress, "no host");
  // The length and digit tests come first, so atoi only sees up to five digits and cannot
  // overflow. "0" and "70000" fail the range, and "host:" fails because its port is empty.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::atoi(std::string(port).c_str()) == 0 || std::atoi(std::string(port).c_str()) > 65535)
    return failure(Kind::kBadAddress, "malformed port");
  UrlParts out;
  out.scheme = *scheme;
  out.origin = std::string(url.substr(0, scheme->size() + 3 + authority.size()));
  std::string_view path = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  path = path.substr(0, path.find_first_of("?#"));
  out.path = path.empty() ? "/" : std::string(path);
  return out;
}

// Where a Location header leads from `current` (RFC 3986 reference forms; dot segments are
// left to the server). A Location with a scheme is judged by it; "//host/..." keeps https.
SourceResult<std::string> redirect_target(const UrlParts& current, std::string_view location) {
  location = utils::trim_whitespace(location);
  // The fragment is not part of what is requested. A Location of only "#top" becomes empty here
  // and is refused.
  location = location.substr(0, location.find('#'));
  if (location.empty()) return failure(Kind::kBadAddress, "a redirect without an address");
  if (const auto scheme = url_scheme(location)) {
    if (*scheme != "https") return failure(Kind::kRedirectNotHttps, *scheme);
    return std::string(location);
  }
  // This must be tested before the single slash, which would match as well and put the new host
  // into the path of the old one.
  if (location.starts_with("//")) return "https:" + std::string(location);
  if (location.starts_with("/")) return current.origin + std::string(location);
  if (location.starts_with("?")) return current.origin + current.path + std::string(location);
  // A relative path replaces what follows the last slash: from /a/b, "c.png" leads to /a/c.png.
  return current.origin + current.path.substr(0, current.path.rfind('/') + 1) + std::string(location);
}

}  // namespace

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // 20971520 reads "20 MiB", while 1572864 (one and a half MiB) stays in bytes so that the limit
  // is never shown rounded. Zero gives "0 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

SourceResult<SourceMedia> decode_data_url(std::string_view url, Accept accept, std::size_t max_bytes) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return failure(Kind::kNoComma);
  // Skips the five characters of "data:". The prefix is not tested here, so the comma may come
  // earlier; the min then yields an empty header instead of an offset past it. For
  // "data:image/png;base64,..." the comma is at 21, the header is "image/png;base64" and the
  // declared type "image/png".
  const std::string_view header = url.substr(std::min<std::size_t>(5, comma), comma - std::min<std::size_t>(5, comma));
  const std::string_view declared = header.substr(0, header.find(';'));
  const std::string_view payload = url.substr(comma + 1);
  // Measured before decoding: a hostile page or agent cannot make us hold more than the limit.
  const auto length = decoded_length(payload);
  if (!length) return failure(Kind::kBadBase64, "invalid length");
  if (*length > max_bytes) return too_large(max_bytes, *length);
  auto bytes = crypto::base64_decode(payload);
  if (!bytes) return failure(Kind::kBadBase64, std::move(bytes.error()));
  // The type found in the bytes is the one returned; the declared type can only cause a refusal,
  // never choose the result.
  const auto type = accepted_media_type(*bytes, accept);
  if (!type) return not_media(accept);
  if (!declared_type_agrees(declared, *type))
    return std::unexpected(
        SourceFailure{.kind = Kind::kTypeMismatch, .declared = std::string(declared), .actual = std::string(*type)});
  return SourceMedia{std::move(*bytes), std::string(*type)};
}

Result<SourceMedia> picture_from_data_url(std::string_view url) {
  auto media = decode_data_url(url, Accept::kPicture, kMaxSourceBytes);
  if (media) return std::move(*media);
  // Only the missing comma has its own wording here; the other failures take theirs from describe.
  if (media.error().kind == Kind::kNoComma) return fail("Invalid data URL: no comma");
  return fail(describe(media.error(), "The data URL"));
}

SourceResult<std::string> read_local_file(std::string_view path, const SourceOptions& options) {
  const fs::path given{std::string(path)};
  // The path the kernel will open: links of its existing part resolved, so a link inside an
  // allowed folder that leads out of it is judged by where it leads. Judged before the file is
  // looked at, so a refusal says nothing of what exists there.
  fs::path target = given;
  if (options.readable) {
    auto resolved = security::resolve_for_check(given);
    // A path that cannot be resolved and one that is not allowed give the same failure without
    // detail, so the two cannot be told apart.
    if (!resolved || !security::resolved_whitelist(*options.readable).allows(*resolved, security::AccessMode::Read))
      return failure(Kind::kNotReadable);
    target = *resolved;
  }
  // Non-blocking, so a FIFO planted under a picture's name cannot hold the call.
  fsio::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // A missing file or a path running through a non-directory counts as not found; other errors,
  // such as denied permission, count as unreadable.
  if (fd.get() < 0)
    return failure(errno == ENOENT || errno == ENOTDIR ? Kind::kNotFound : Kind::kUnreadable, std::strerror(errno));
  // Asks the open descriptor, not the path, so the file examined is the one read below even if the
  // name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(Kind::kUnreadable, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failure(Kind::kUnreadable, "not a regular file");
  // A sealed file carries the blob's fixed overhead over the bytes it holds.
  const std::size_t cap = options.max_bytes + (options.open_sealed ? crypto::kBlobOverhead : 0);
  // Refuses by the recorded size before reading anything. The limit reported is the caller's,
  // without the allowance for sealing.
  if (static_cast<std::uint64_t>(st.st_size) > cap) return too_large(options.max_bytes, static_cast<std::uint64_t>(st.st_size));
  auto bytes = read_at_most(fd.get(), cap);
  if (!bytes) return failure(Kind::kUnreadable, std::move(bytes.error()));
  // The file may have grown since fstat, so the bytes actually read are measured again.
  if (bytes->size() > cap) return too_large(options.max_bytes, bytes->size());
  // Without open_sealed, a sealed file's bytes are returned as they are stored.
  if (options.open_sealed && crypto::looks_sealed(*bytes)) {
    auto opened = crypto::decrypt_payload_if_needed(*bytes);
    if (!opened) return failure(Kind::kUnreadable, std::move(opened.error()));
    *bytes = std::move(*opened);
  }
  // The cap leaves room for the sealing overhead, which a plain file could fill with content: with
  // a limit of 100 and open_sealed set, a plain file of 101 bytes can get this far. This check
  // holds the final bytes to the caller's limit.
  if (bytes->size() > options.max_bytes) return too_large(options.max_bytes, bytes->size());
  return std::move(*bytes);
}

namespace {

std::mutex g_test_ca_mutex;
std::optional<std::string> g_test_ca_file;

// Returns a copy made under the lock, so a fetch can go on using it while the setting is changed.
std::optional<std::string> test_ca_file() {
  std::lock_guard lock(g_test_ca_mutex);
  return g_test_ca_file;
}

}  // namespace

void trust_ca_file_for_tests(std::optional<std::string> ca_file) {
  std::lock_guard lock(g_test_ca_mutex);
  g_test_ca_file = std::move(ca_file);
}

SourceResult<http_client::Response> fetch_public_https(const std::string& url, std::chrono::milliseconds timeout,
                                                       std::size_t max_bytes, const Remote& remote) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers all hops: with a timeout of 60 seconds and 20 spent on the first answer,
  // the next request gets 40.
  const auto deadline = Clock::now() + timeout;
  std::string next = url;
  for (int hop = 0;; ++hop) {
    auto parts = split_https(next);
    if (!parts) {
      // Hop 0 is the caller's own address; the same refusal on a later hop is reported as the
      // redirect's doing.
      if (hop > 0 && parts.error().kind == Kind::kNotHttps) parts.error().kind = Kind::kRedirectNotHttps;
      return std::unexpected(std::move(parts.error()));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than one millisecond left already counts as timed out and
    // no request starts with a zero timeout.
    if (left.count() <= 0) return failure(Kind::kTransport, "timed out");
    http_client::Request request;
    request.url = next;
    request.total_timeout = left;
    request.max_body_bytes = max_bytes;
    // A CA file named by the caller wins over the one set for tests.
    request.ca_file = remote.ca_file ? remote.ca_file : test_ca_file();
    // The address comes from outside (a prompt, a page, a provider's answer): only public
    // addresses, so it cannot make us read loopback services or the local network. Redirects
    // are followed here, one request per hop, so each is checked before it is connected to.
    request.public_only = true;
    request.max_redirects = 0;
    auto response = http_client::perform(request, remote.stop);
    if (!response) {
      if (response.error().kind == http_client::Error::Kind::kTooLarge)
        return too_large(max_bytes, 0, std::move(response.error().message));
      return failure(Kind::kTransport, std::move(response.error().message));
    }
    const long status = response->status;
    // Any 3xx is handled as a redirect, so one without a Location, a 304 for instance, ends as
    // kNoLocation.
    if (status >= 300 && status < 400) {
      const auto location = response->header("location");
      if (!location) return std::unexpected(SourceFailure{.kind = Kind::kNoLocation, .status = status});
      // Hops count from 0, so if kMaxRedirects were 2, the redirects answered at hops 0 and 1
      // would be followed and one at hop 2 refused: three requests at most.
      if (hop >= kMaxRedirects) return failure(Kind::kTooManyRedirects);
      auto target = redirect_target(*parts, *location);
      if (!target) return std::unexpected(std::move(target.error()));
      next = std::move(*target);
      continue;
    }
    if (status >= 400 || status < 200) return std::unexpected(SourceFailure{.kind = Kind::kStatus, .status = status});
    // Each request stops at its own answer, so the address reached after the last redirect is
    // recorded here.
    response->final_url = next;
    return std::move(*response);
  }
}

SourceResult<SourceMedia> read_source(std::string_view source, const SourceOptions& options) {
  if (source.starts_with("data:")) return decode_data_url(source, options.accept, options.max_bytes);
  std::string bytes;
  if (source.starts_with("http://") || source.starts_with("https://")) {
    auto response = fetch_public_https(std::string(source), options.timeout, options.max_bytes, options.remote);
    if (!response) return std::unexpected(std::move(response.error()));
    bytes = std::move(response->body);
  } else {
    auto local = read_local_file(source, options);
    if (!local) return std::unexpected(std::move(local.error()));
    bytes = std::move(*local);
  }
  // Neither the file's name nor the response's headers are consulted; the bytes alone settle the
  // type.
  const auto type = accepted_media_type(bytes, options.accept);
  if (!type) return not_media(options.accept);
  return SourceMedia{std::move(bytes), std::string(*type)};
}

// Expects the fields that belong to the kind to be filled in. Some texts leave `what` out, so a
// caller that needs the source named has to add it.
std::string describe(const SourceFailure& f, std::string_view what) {
  switch (f.kind) {
    case Kind::kNoComma: return fmt::format("{} is not a data URL: no comma", what);
    case Kind::kBadBase64: return fmt::format("Base64 decode failed: {}", f.detail);
    case Kind::kTypeMismatch:
      return fmt::format("{} declares {} but holds {}", what, f.declared.empty() ? "no type" : f.declared, f.actual);
    case Kind::kNotReadable: return fmt::format("{} lies outside the folders this agent may read", what);
    case Kind::kNotFound:
    case Kind::kUnreadable: return fmt::format("Failed to read {}: {}", what, f.detail);
    case Kind::kNotHttps: return "only https addresses are fetched";
    case Kind::kRedirectNotHttps:
      return f.detail == "http" ? std::string("the address redirected to a plain http address")
                                : fmt::format("the address redirected to a {} address", f.detail);
    case Kind::kCredentials: return "credentials in a URL are refused";
    case Kind::kBadAddress: return f.detail;
    case Kind::kNoLocation:
    case Kind::kStatus: return fmt::format("HTTP status {}", f.status);
    case Kind::kTooManyRedirects: return "too many redirects";
    case Kind::kTransport: return f.detail;
    case Kind::kTooLarge:
      // Only the web fetch fills in a detail for this kind, and the client's text is then used;
      // data URLs and local files get the limit spelled out.
      if (!f.detail.empty()) return f.detail;
      return fmt::format("{} is larger than {}", what, size_text(f.limit));
    case Kind::kNotMedia:
      switch (f.accept) {
        case Accept::kPicture:
          return fmt::format("{} is not a picture: only PNG, JPEG, GIF and WebP images are accepted", what);
        case Accept::kPictureOrBitmap:
          return fmt::format("{} is not a picture: only PNG, JPEG, GIF, WebP and BMP images are accepted", what);
        case Accept::kAudio:
          return fmt::format("{} is not an audio file: only MP3, WAV, Ogg, Opus, FLAC, MP4 audio and AAC are accepted",
                             what);
      }
      break;
  }
  // Reached only when kind or accept holds a value outside its enumerators.
  return std::string(what);
}

}  // namespace quillmere::media_source
