/*
 * Fetches one URL into a partial file and moves that onto the target once its length and digest
 * hold. download_file builds an Attempt, whose run validates the request, takes a resume offset
 * from the partial file and calls fetch at most twice: with a Range header, then for the whole
 * body. fetch turns status and headers into an offset and a total, then hands over to stream_body
 * or, when nothing is left to send, to finish_without_body; both end in check_and_land. The digest
 * must cover the file from its first byte, so a kept prefix is hashed before new bytes are added.
 */
#include "download/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "crypto/digest.h"
#include "fsio/file_io.h"
#include "fsio/stream_writer.h"

namespace quillmere::download {

namespace fs = std::filesystem;

namespace {

using Kind = DownloadError::Kind;
using Outcome = std::expected<Downloaded, DownloadError>;

constexpr std::size_t kReadChunk = 256 * 1024;
constexpr std::chrono::milliseconds kReadWait{250};

std::unexpected<DownloadError> failure(Kind kind, std::string message) {
  return std::unexpected(DownloadError{kind, std::move(message), {}});
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts digits alone, with spaces around them: " 42 " gives 42, while "", "-1", "42x" and a
// value past 2^64-1 give none. A malformed header so counts as unknown and not as 0.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit and still reports success, so the end pointer has to
  // be tested too: "12ab" would otherwise pass as 12.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "bytes <first>-<last>/<total>" or "bytes */<total>"; the total may be "*".
struct ContentRange {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange out;
  const std::string_view span = v.substr(0, slash);
  const std::string_view total = v.substr(slash + 1);
  if (total != "*") {
    out.total = parse_u64(total);
    if (!out.total) return std::nullopt;
  }
  if (span != "*") {
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    out.first = parse_u64(span.substr(0, dash));
    // The last position must be a number but is not kept: a resume needs only the start and the
    // total.
    if (!out.first || !parse_u64(span.substr(dash + 1))) return std::nullopt;
  }
  return out;
}

// The size of the regular file at `path` (links are not followed), none when there is none.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  std::error_code ec;
  // A missing file comes back with a type other than regular, so it ends in the same branch as a
  // link or a folder.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() != fs::file_type::regular) return std::nullopt;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// Feeds the first `size` bytes of the file to `digest`.
Status hash_prefix(const fs::path& path, std::uint64_t size, crypto::Sha256& digest) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno)));
  std::string buffer(kReadChunk, '\0');
  std::uint64_t left = size;
  while (left > 0) {
    // The read is capped at what is left, so bytes past `size` never enter the digest even when
    // the file is longer.
    const ssize_t n = ::read(fd, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The errno text is taken before close, which may overwrite errno.
      const std::string why = n < 0 ? std::strerror(errno) : "the file is shorter than expected";
      ::close(fd);
      return fail(fmt::format("Failed to read {}: {}", path.string(), why));
    }
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return {};
}

// One download from validation to rename. It keeps references to the request and the job, so both
// must outlive it; download_file uses it as a temporary within one statement.
class Attempt {
 public:
  Attempt(const DownloadRequest& request, jobs::Job& job)
      : r_(request), job_(job), partial_(partial_path_for(request.target)),
        shown_url_(http_client::redact(request.url, request.secrets)) {}

  Outcome run() {
    if (auto refused = validate()) return std::unexpected(*refused);
    if (job_.stop_requested()) return cancelled();
    // Without resume the offset is 0, and stream_body then opens the partial file in truncate
    // mode, replacing older bytes.
    std::uint64_t offset = r_.resume ? usable_partial() : 0;
    for (int round = 0;; ++round) {
      Step step = fetch(offset);
      if (step.outcome) return std::move(*step.outcome);
      // The server refused the range, or answered another one: once more for the whole body.
      if (round > 0) return failure(Kind::kStatus, fmt::format("Download failed ({}): the server refused the range", shown_url_));
      offset = 0;
    }
  }

 private:
  struct Step {
    std::optional<Outcome> outcome;  // none: ask again without a range
  };

  // Runs before the disk or the network is touched. Later steps lean on it: an expected size is
  // never above max_bytes, and an expected digest has 64 digits, so only its letter case can
  // differ in form.
  std::optional<DownloadError> validate() const {
    auto invalid = [](std::string why) { return DownloadError{Kind::kInvalid, "Download refused: " + why, {}}; };
    if (r_.url.empty()) return invalid("no address");
    // A path that ends in a slash, such as "models/", has an empty filename.
    if (r_.target.filename().empty()) return invalid("no target file");
    if (r_.max_bytes == 0) return invalid("no size limit");
    if (r_.expected_size && *r_.expected_size > r_.max_bytes)
      return invalid(fmt::format("the expected size {} exceeds the size limit of {} bytes", *r_.expected_size, r_.max_bytes));
    if (r_.sha256 && !is_hex_digest(*r_.sha256)) return invalid("the expected SHA-256 is not 64 hexadecimal digits");
    return std::nullopt;
  }

  // The bytes of an earlier attempt worth keeping (0: none, and any partial file is removed).
  std::uint64_t usable_partial() {
    const std::optional<std::uint64_t> size = regular_file_size(partial_);
    if (!size || *size == 0) return 0;
    const std::uint64_t limit = r_.expected_size.value_or(r_.max_bytes);
    // A file of exactly the limit is kept, since it may be whole: with 500 expected and 500
    // present, the request asks for "bytes=500-", and a 416 answer with total 500 leads to
    // finish_without_body.
    if (*size > limit) {
      (void)fsio::remove_file(partial_);
      return 0;
    }
    return *size;
  }

  Outcome cancelled() {
    if (!r_.keep_partial_on_stop || !r_.keep_partial_on_stop()) (void)fsio::remove_file(partial_);
    return failure(Kind::kCancelled, fmt::format("Download of {} was cancelled", shown_url_));
  }

  // For bytes that a later attempt should not build on. Paths that return failure directly leave
  // the partial file for a resume.
  Outcome discard(Kind kind, std::string message) {
    (void)fsio::remove_file(partial_);
    return failure(kind, std::move(message));
  }

  // Sends one request and sorts the answer. An empty Step comes back only when a range was asked
  // for and the answer does not fit the partial file; run then asks again with offset 0.
  Step fetch(std::uint64_t offset) {
    http_client::Request req;
    req.url = r_.url;
    req.headers = r_.headers;
    if (offset > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", offset));
    req.secrets = r_.secrets;
    req.ca_file = r_.ca_file;
    req.connect_timeout = r_.connect_timeout;
    req.idle_timeout = r_.idle_timeout;
    req.total_timeout = r_.total_timeout;
    req.max_redirects = r_.max_redirects;
    auto opened = http_client::open_stream(req, job_.stop_token());
    if (!opened) {
      if (opened.error().kind == http_client::Error::Kind::kCancelled) return {cancelled()};
      return {failure(Kind::kRequest, fmt::format("Download request failed ({}): {}", shown_url_, opened.error().message))};
    }
    http_client::Stream& stream = **opened;
    const long status = stream.status();
    const auto range = stream.header("content-range");
    const auto length = stream.header("content-length") ? parse_u64(*stream.header("content-length")) : std::nullopt;

    std::optional<std::uint64_t> total;
    if (offset > 0 && status == 206) {
      const auto parsed = range ? parse_content_range(*range) : std::nullopt;
      // The body must start exactly where the partial file ends, or joining the two would leave a
      // gap or an overlap. A missing first position also fails this comparison.
      if (!parsed || parsed->first != offset) return {};
      total = parsed->total ? parsed->total : (length ? std::optional(offset + *length) : std::nullopt);
    } else if (offset > 0 && status == 416) {
      // Nothing left to send: the partial file may already be whole.
      const auto parsed = range ? parse_content_range(*range) : std::nullopt;
      // The file is whole only when the server's total equals the bytes on disk; otherwise the
      // body is fetched afresh.
      if (!parsed || parsed->total != offset) return {};
      return {finish_without_body(offset)};
    } else if (status == 200) {
      // The body starts from its first byte, so the offset drops to 0, which makes stream_body
      // truncate the file instead of appending a second copy.
      offset = 0;
      total = length;
    } else {
      return {failure(Kind::kStatus, fmt::format("Download failed ({}): HTTP {}", shown_url_, status))};
    }
    // An announced size is judged before any of the body is read; stream_body repeats the limit
    // for bodies that announce none.
    if (total && *total > r_.max_bytes) return {discard(Kind::kTooLarge, too_large())};
    if (total && r_.expected_size && *total != *r_.expected_size)
      return {discard(Kind::kSizeMismatch, size_mismatch(*total))};
    return {stream_body(stream, offset, total)};
  }

  Outcome stream_body(http_client::Stream& stream, std::uint64_t offset, std::optional<std::uint64_t> total) {
    crypto::Sha256 digest;
    if (offset > 0) {
      // Brings the digest to the state it would have had after the first `offset` bytes. A prefix
      // that cannot be read is removed, so the next attempt starts from nothing.
      if (Status st = hash_prefix(partial_, offset, digest); !st) return discard(Kind::kDisk, st.error());
    }
    auto writer = fsio::StreamWriter::open(
        partial_, offset > 0 ? fsio::StreamWriter::Mode::kAppend : fsio::StreamWriter::Mode::kTruncate);
    if (!writer) return failure(Kind::kDisk, writer.error());
    // The file must still be as long as the prefix just hashed, or the digest would describe other
    // bytes than those on disk.
    if (writer->size() != offset) return discard(Kind::kDisk, fmt::format("Failed to write {}: it changed while in use", partial_.string()));
    job_.progress(offset, total);
    for (;;) {
      auto chunk = stream.read(kReadWait, job_.stop_token());
      if (!chunk) {
        if (chunk.error().kind == http_client::Error::Kind::kCancelled) {
          (void)writer->sync();  // what arrived may be kept for a resume
          return cancelled();
        }
        (void)writer->sync();
        return failure(Kind::kInterrupted, fmt::format("Download of {} was interrupted after {} bytes: {}", shown_url_,
                                                       writer->size(), chunk.error().message));
      }
      if (chunk->end) break;
      if (chunk->no_data_yet) continue;
      // Tested before the write, so the partial file never grows past max_bytes through this loop.
      if (writer->size() + chunk->bytes.size() > r_.max_bytes) return discard(Kind::kTooLarge, too_large());
      if (Status st = writer->write(chunk->bytes); !st) return failure(Kind::kDisk, st.error());
      digest.update(chunk->bytes);
      job_.progress(writer->size(), total);
      if (r_.on_piece) r_.on_piece(writer->size(), total);
    }
    if (Status st = writer->sync(); !st) return failure(Kind::kDisk, st.error());
    const std::uint64_t size = writer->size();
    // A known total exposes a body cut short, and the partial file stays for a resume. With no
    // total, the end of the stream is taken as the end of the file, and only expected_size or the
    // digest can show a loss.
    if (total && size != *total) {
      return failure(Kind::kInterrupted,
                     fmt::format("Download of {} was interrupted after {} bytes: the body ended early", shown_url_, size));
    }
    return check_and_land(size, digest, offset, std::move(*writer));
  }

  Outcome finish_without_body(std::uint64_t size) {
    crypto::Sha256 digest;
    if (Status st = hash_prefix(partial_, size, digest); !st) return discard(Kind::kDisk, st.error());
    auto writer = fsio::StreamWriter::open(partial_, fsio::StreamWriter::Mode::kAppend);
    if (!writer) return failure(Kind::kDisk, writer.error());
    // The earlier attempt may have stopped before its sync, so the file is opened for append just
    // to sync it; no byte is added.
    if (Status st = writer->sync(); !st) return failure(Kind::kDisk, st.error());
    job_.progress(size, size);
    return check_and_land(size, digest, size, std::move(*writer));
  }

  // The last gate for both paths. It takes the writer by value so that it can close the file
  // before the rename. `resumed_from` equals `size` when the whole file came from an earlier
  // attempt.
  Outcome check_and_land(std::uint64_t size, crypto::Sha256& digest, std::uint64_t resumed_from,
                         fsio::StreamWriter writer) {
    if (r_.expected_size && size != *r_.expected_size) return discard(Kind::kSizeMismatch, size_mismatch(size));
    const crypto::Digest256 sum = digest.finish();
    std::string hex = crypto::hex_lower(sum);
    if (r_.sha256 && lower(*r_.sha256) != hex) {
      Outcome failed = discard(Kind::kIntegrity, fmt::format("Download of {} failed its SHA-256 check: expected {}, got {}",
                                                             shown_url_, lower(*r_.sha256), hex));
      failed.error().actual_sha256 = std::move(hex);
      return failed;
    }
    // The last point at which a stop counts; once the rename below succeeds, the download is
    // reported as done.
    if (job_.stop_requested()) return cancelled();
    { auto done = std::move(writer); }  // closes the partial file before it moves
    if (Status st = fsio::rename_replace(partial_, r_.target); !st) return failure(Kind::kDisk, st.error());
    return Downloaded{r_.target, size, std::move(hex), resumed_from};
  }

  std::string too_large() const {
    return fmt::format("Download of {} exceeds the size limit of {} bytes", shown_url_, r_.max_bytes);
  }
  std::string size_mismatch(std::uint64_t size) const {
    // Reads expected_size without a test, so callers must first check that it is set.
    return fmt::format("Download of {} has {} bytes, expected {}", shown_url_, size, *r_.expected_size);
  }

  const DownloadRequest& r_;
  jobs::Job& job_;
  const fs::path partial_;
  // The address with the request's secrets redacted, for messages; the request itself is sent with
  // r_.url.
  const std::string shown_url_;
};

}  // namespace

fs::path partial_path_for(const fs::path& target) {
  fs::path p = target;
  // += extends the file name, where /= would add a path component: "model.bin" becomes
  // "model.bin.partial" in the same folder, so the final rename stays within that folder.
  p += ".partial";
  return p;
}

std::expected<Downloaded, DownloadError> download_file(const DownloadRequest& request, jobs::Job& job) {
  return Attempt(request, job).run();
}

}  // namespace quillmere::download
