// The one way pinned downloads reach the network (http_fetch: a blocking GET that hands back the
// announced length and the body as a stream), and the SHA-256 of a file on disk (hash_file). The
// local runtime's provisioning and the model store use both.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillmere::model_store::download {

// A response body read to its end by its owner; dropping it closes the connection.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to `capacity` bytes into `buffer`; 0 at the end of the body. An error text when the
  // transfer broke or went idle.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

struct FetchResponse {
  std::optional<std::uint64_t> content_length;  // the Content-Length announced, when a decimal number
  std::unique_ptr<BodyReader> reader;
};

// Any function of this shape may stand in for http_fetch (tests, other transports).
using Fetcher = std::function<Result<FetchResponse>(const std::string& url)>;

struct FetchSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  // No byte for this long fails the read, so a stalled body never blocks its reader for good.
  std::chrono::milliseconds idle_timeout{60'000};
  int max_redirects = 10;
  std::optional<std::string> ca_file;  // tests only
};

// A GET of `url` with nothing of the program's own (no header, credential or body). A transport
// failure or a status of 400 and above: "Model download request failed ({url}): {error}".
Result<FetchResponse> http_fetch(const std::string& url, const FetchSettings& settings = {});

// The Content-Length header's value as a number; none unless it is all decimal digits in range.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// The lower-case hexadecimal SHA-256 of a regular file (links followed), read in 256 KiB pieces;
// none when `path` is no regular file. Errors: "Failed to open {path}: {e}", "Failed to read
// {path}: {e}".
Result<std::optional<std::string>> hash_file(const std::filesystem::path& path);

}  // namespace quillmere::model_store::download
