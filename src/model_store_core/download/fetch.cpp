/*
 * Opens an HTTP GET and hands its body on in pieces, and hashes files on disk with a fixed buffer.
 * http_fetch settles everything known before the body (connection, status, announced length) and
 * then moves the stream into a StreamReader, which owns it from there. A transfer that breaks
 * later therefore shows up in the reader's read, not in http_fetch.
 */
#include "model_store_core/download/fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "crypto/digest.h"
#include "http_client/http_client.h"

namespace quillmere::model_store::download {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 262'144;

// Keeps the last chunk and serves it in slices, so the caller's buffer may be smaller than a
// chunk: with 10 bytes pending and a capacity of 4, reads return 4, 4 and 2 before the stream is
// asked again.
class StreamReader : public BodyReader {
 public:
  StreamReader(std::unique_ptr<http_client::Stream> stream, std::chrono::milliseconds idle)
      : stream_(std::move(stream)), idle_(idle) {}

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    // Loops because a chunk may be empty without ending the body, and returning 0 for it would
    // tell the caller the body is complete. A last chunk that carries bytes is still served, as
    // ended_ only stops further stream reads.
    while (pending_.size() == offset_ && !ended_) {
      auto chunk = stream_->read(idle_);
      if (!chunk) return fail(chunk.error().message);
      if (chunk->end) ended_ = true;
      if (chunk->no_data_yet) return fail(fmt::format("no data for {} ms", idle_.count()));
      pending_ = std::move(chunk->bytes);
      offset_ = 0;
    }
    std::size_t n = std::min(capacity, pending_.size() - offset_);
    std::memcpy(buffer, pending_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::unique_ptr<http_client::Stream> stream_;
  std::chrono::milliseconds idle_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  // from_chars takes no sign for an unsigned type and skips no spaces. "1024" gives 1024, "1024x"
  // stops before the end and gives none, and 18446744073709551616 (2^64) is out of range and gives
  // none.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

Result<FetchResponse> http_fetch(const std::string& url, const FetchSettings& settings) {
  http_client::Request request;
  request.url = url;
  request.connect_timeout = settings.connect_timeout;
  request.idle_timeout = settings.idle_timeout;
  // A week in total, so a large file on a slow line is ended by the idle time-out rather than by
  // its length.
  request.total_timeout = std::chrono::hours(24 * 7);
  request.max_redirects = settings.max_redirects;
  request.ca_file = settings.ca_file;
  auto stream = http_client::open_stream(request);
  if (!stream) return fail(fmt::format("Model download request failed ({}): {}", url, stream.error().message));
  if ((*stream)->status() >= 400)
    return fail(fmt::format("Model download request failed ({}): HTTP status {}", url, (*stream)->status()));
  FetchResponse response;
  // Read before the stream is moved away below. A missing or malformed length is no error;
  // content_length just stays empty.
  if (auto length = (*stream)->header("content-length")) response.content_length = parse_content_length(*length);
  response.reader = std::make_unique<StreamReader>(std::move(*stream), settings.idle_timeout);
  return response;
}

Result<std::optional<std::string>> hash_file(const fs::path& path) {
  std::error_code ec;
  // With the error code overload a missing path or a failed lookup does not throw; it counts as no
  // regular file and gives none.
  if (!fs::is_regular_file(path, ec)) return std::optional<std::string>{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to open {}: {}", path.string(), std::strerror(errno)));
  crypto::Sha256 digest;
  std::vector<char> buffer(kChunk);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(fmt::format("Failed to read {}: {}", path.string(), std::strerror(err)));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  auto d = digest.finish();
  return std::optional<std::string>(crypto::hex_lower(d));
}

}  // namespace quillmere::model_store::download
