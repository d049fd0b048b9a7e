// Downloads of one file over the program's HTTP client, for model files, runtime archives, SDK
// packages and media results.
//
// The body streams into a partial file beside the target ("<name>.partial") through the file
// module's stream writer, hashed with SHA-256 as it is written. The target appears only once the
// whole body is there, synced, within the size limit, of the expected size and with the expected
// digest (each when given): the partial file is then renamed onto it. So a file at the target is
// always a complete, checked one.
//
// Resume: when a partial file from an earlier attempt is there (a dropped connection, the program
// stopped), the download asks for the rest with a Range request and hashes the bytes it already
// has. A server that ignores the range (200) sends the whole body again, which replaces the
// partial file; one that refuses it (416) gets a fresh request for the whole body. The digest,
// when given, proves that the joined file is the right one.
//
// Progress and stop go through the caller's job (jobs/job_registry.h): bytes done and the total
// when known, on every piece; a fired stop signal ends the transfer within 250 ms. The download
// never ends the job itself: its caller may have more to do with the file.
//
// What is left on failure: a cancelled download, a body over the limit, a wrong size or a wrong
// digest removes the partial file; a dropped connection or a failed disk write keeps it, so the
// next attempt resumes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http_client/http_client.h"
#include "jobs/job_registry.h"

namespace quillmere::download {

struct DownloadRequest {
  std::string url;
  http_client::Headers headers;
  std::vector<std::string> secrets;    // redacted from every error text (a key in the URL or a header)
  std::optional<std::string> ca_file;  // tests only: trust this CA file
  std::filesystem::path target;
  std::uint64_t max_bytes = 0;                  // the size limit; must be set
  std::optional<std::uint64_t> expected_size;   // the exact size, when known beforehand
  std::optional<std::string> sha256;            // 64 hexadecimal digits (either case), when known
  bool resume = true;                           // continue a partial file of an earlier attempt
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds idle_timeout{120'000};  // no byte for this long fails the transfer
  std::chrono::milliseconds total_timeout{std::chrono::hours(24)};
  int max_redirects = 0;  // redirects to follow (release files answer with one to their storage)
  // Called after every piece of the body is written, with the bytes so far and the total when
  // known (the job gets the same figures, throttled for the page).
  std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)> on_piece;
  // Asked when the stop signal fires: true keeps the partial file for a later resume (the program
  // is exiting; the user did not cancel). Unset or false: the partial file is removed.
  std::function<bool()> keep_partial_on_stop;
};

struct DownloadError {
  enum class Kind {
    kInvalid,      // the request itself is unusable (no URL, no limit, a malformed digest)
    kRequest,      // no answer: connect, TLS, time-out
    kStatus,       // an answer other than 200 (or 206 to a range)
    kTooLarge,     // announced or received more than max_bytes
    kSizeMismatch, // complete, but not of expected_size
    kIntegrity,    // complete, but not of the expected digest
    kInterrupted,  // the connection broke or went idle mid-body (partial file kept)
    kCancelled,    // the job's stop signal fired
    kDisk,         // the partial file could not be read, written, synced or renamed
  };
  Kind kind = Kind::kRequest;
  std::string message;
  std::string actual_sha256;  // kIntegrity: the digest the body had
};

struct Downloaded {
  std::filesystem::path path;  // the target
  std::uint64_t bytes = 0;
  std::string sha256;          // lower-case hexadecimal
  std::uint64_t resumed_from = 0;  // bytes kept from an earlier attempt
};

// "<target>.partial".
std::filesystem::path partial_path_for(const std::filesystem::path& target);

// Fetches `request.url` into `request.target`, reporting to `job` (see above). Blocks its caller.
std::expected<Downloaded, DownloadError> download_file(const DownloadRequest& request, jobs::Job& job);

}  // namespace quillmere::download
