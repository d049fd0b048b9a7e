// Reading the media a generation is given: a local picture the caller may read, and a remote
// file fetched over HTTPS with a size limit. Both are how outside text (a prompt's source image,
// an address a provider answers with) reaches our disk and the network, so both are checked here
// once for every media service.
//
// Local reads: an agent's call carries the whitelist of its session, and a path outside it (after
// the links of its existing part are resolved, as the kernel would follow them) is refused; the
// interface's own calls (a file the user picked) carry none. Either way the bytes must be a PNG,
// JPEG, GIF or WebP picture by their leading bytes, whatever the file is named.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/http_client.h"
#include "security/whitelist.h"
#include "utils/result.h"

namespace quillmere::media_source {

// The largest source picture read or fetched (20 MiB), and the largest result downloaded.
inline constexpr std::size_t kMaxSourceBytes = std::size_t{20} << 20;
inline constexpr std::size_t kMaxResultBytes = std::size_t{64} << 20;
// How much of an error answer's body an error text shows.
inline constexpr std::size_t kMaxErrorBodyBytes = 1024;
// Redirects a fetch of outside media follows.
inline constexpr int kMaxRedirects = 5;

// Who reads: an agent's session (its whitelist) or the user (none).
struct LocalReads {
  std::optional<security::Whitelist> whitelist;
};

// The network side of a call: its stop (the page's abort, the program's exit) and, for tests, a
// CA file trusted instead of the system store.
struct Remote {
  std::stop_token stop;
  std::optional<std::string> ca_file;
};

// What every media call carries besides its request.
struct MediaCall {
  LocalReads reads;
  Remote remote;
  // The agent whose media folders a save path must lie in; any agent's when none.
  std::optional<std::string> agent;
};

struct Picture {
  std::string bytes;
  std::string media_type;  // from the bytes: "image/png", "image/jpeg", "image/gif", "image/webp"
};

// Reads the picture at `path`. Failures: "Failed to read {noun}{path}: {error}" (the path as
// given; noun such as "source image " or empty),
// "{path} lies outside the folders this agent may read", "{path} is larger than 20 MiB",
// "{path} is not a picture: only PNG, JPEG, GIF and WebP images are accepted".
Result<Picture> read_local_picture(std::string_view path, const LocalReads& reads, std::string_view noun = {});

// The same check for bytes from elsewhere (a data URL, a download): the sniffed media type, or
// "{what} is not a picture: only PNG, JPEG, GIF and WebP images are accepted".
Result<std::string> picture_type_of(std::string_view bytes, std::string_view what);

// One GET of an https address, its body at most `max_bytes`, reaching only public addresses
// (source_reader.h's fetch_public_https: every redirect hop's scheme and address checked before
// it is connected to, at most kMaxRedirects of them, each to https). An http address, another
// scheme, credentials in an address, a private or loopback address, a transport failure, a
// status of 400 or above and a longer body are error texts (the HTTP client's own wording,
// "the address redirected to a plain http address", "too many redirects" or "HTTP status {n}").
Result<http_client::Response> fetch_https(const std::string& url, std::chrono::milliseconds timeout,
                                          std::size_t max_bytes, const Remote& remote);

// "HTTP status {n}" for an answer of 400 or above, else none.
std::optional<std::string> status_error(const http_client::Response& response);

// An answer's body as an error text shows it: at most kMaxErrorBodyBytes (cut at a character
// boundary, "…" appended when cut), each secret replaced by "[redacted]".
std::string shown_error_body(std::string_view body, const std::vector<std::string>& secrets);

// The media type of a Content-Type header value, without parameters, trimmed and lower-cased.
std::string media_type_of(std::string_view content_type);

// Milliseconds since the Unix epoch (0 when the clock is before it).
std::uint64_t unix_millis();

}  // namespace quillmere::media_source
