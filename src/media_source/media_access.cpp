#include "media_source/media_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "fsio/unique_fd.h"
#include "user/data_url.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::media_source {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotPicture = "{} is not a picture: only PNG, JPEG, GIF and WebP images are accepted";

// Reads at most `limit` + 1 bytes of an open file, so a longer one is seen without holding it.
Result<std::string> read_bounded(int fd, std::size_t limit) {
  std::string out;
  char buffer[64 * 1024];
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::string> picture_type_of(std::string_view bytes, std::string_view what) {
  if (auto type = user::picture_media_type(bytes)) return std::string(*type);
  return fail(fmt::format(fmt::runtime(kNotPicture), what));
}

Result<Picture> read_local_picture(std::string_view path, const LocalReads& reads, std::string_view noun) {
  const fs::path given{std::string(path)};
  // The path the kernel will open: links of its existing part resolved, so a link inside an
  // allowed folder that leads out of it is judged by where it leads.
  fs::path target = given;
  if (reads.whitelist) {
    auto resolved = security::resolve_for_check(given);
    if (!resolved || !security::resolved_whitelist(*reads.whitelist).allows(*resolved, security::AccessMode::Read))
      return fail(fmt::format("{} lies outside the folders this agent may read", path));
    target = *resolved;
  }
  fsio::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return fail(fmt::format("Failed to read {}{}: {}", noun, path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(fmt::format("Failed to read {}{}: {}", noun, path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("Failed to read {}{}: not a regular file", noun, path));
  auto bytes = read_bounded(fd.get(), kMaxSourceBytes);
  if (!bytes) return fail(fmt::format("Failed to read {}{}: {}", noun, path, bytes.error()));
  if (bytes->size() > kMaxSourceBytes) return fail(fmt::format("{} is larger than 20 MiB", path));
  auto type = picture_type_of(*bytes, path);
  if (!type) return fail(std::move(type.error()));
  return Picture{std::move(*bytes), std::move(*type)};
}

std::optional<std::string> status_error(const http_client::Response& response) {
  if (response.status < 400) return std::nullopt;
  return fmt::format("HTTP status {}", response.status);
}

Result<http_client::Response> fetch_https(const std::string& url, std::chrono::milliseconds timeout,
                                          std::size_t max_bytes, const Remote& remote) {
  if (!url.starts_with("https://")) return fail("only https addresses are fetched");
  http_client::Request request;
  request.url = url;
  request.total_timeout = timeout;
  request.max_body_bytes = max_bytes;
  request.ca_file = remote.ca_file;
  // The address comes from outside (a prompt, a page, a provider's answer): only public
  // addresses, on every hop, so it cannot make us read loopback services or the local network.
  request.public_only = true;
  request.max_redirects = kMaxRedirects;
  auto response = http_client::perform(request, remote.stop);
  if (!response) return fail(std::move(response.error().message));
  if (!response->final_url.empty() && !response->final_url.starts_with("https://"))
    return fail("the address redirected to a plain http address");
  // A 3xx still here had no usable Location: no answer to keep.
  if (response->status >= 300 && response->status < 400) return fail(fmt::format("HTTP status {}", response->status));
  if (auto error = status_error(*response)) return fail(std::move(*error));
  return std::move(*response);
}

std::string shown_error_body(std::string_view body, const std::vector<std::string>& secrets) {
  std::string shown = http_client::redact(std::string(body), secrets);
  if (shown.size() <= kMaxErrorBodyBytes) return utils::utf8_lossy(shown);
  std::size_t cut = kMaxErrorBodyBytes;
  // Back up to the start of a character, so the cut never splits one.
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  return utils::utf8_lossy(std::string_view(shown).substr(0, cut)) + "…";
}

std::string media_type_of(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  return utils::ascii_lowercase(utils::trim_whitespace(content_type.substr(0, semicolon)));
}

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace quillmere::media_source
