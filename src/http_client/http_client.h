// The program's HTTP client, on libcurl's multi interface: every transfer runs on one I/O thread
// of the client, so a waiting stream never holds a command worker. Callers either wait for a
// whole response (perform) or pull a streamed body chunk by chunk (Stream::read).
//
// Every transfer: no redirects unless the request asks for them (else a 3xx is an answer like any
// other), http and https only, HTTPS
// verified against the system's CA store (a test may name its own CA file), proxies taken from
// the environment except for loopback hosts, a connect time-out, an overall time-out and an idle
// time-out (no byte received for that long fails the transfer). Cancellation through a
// std::stop_token is noticed within 250 ms and removes the transfer, which closes its
// connection.
//
// Memory: a whole answer (perform, Stream::read_all) holds at most Request::max_body_bytes
// (32 MiB unless the request says otherwise) and a longer one fails with kTooLarge; a streamed
// body is buffered at most about 1 MiB ahead of its reader (the transfer pauses until it reads),
// a decoded one (decode_compressed) at most max_body_bytes ahead, else kTooLarge.
//
// Outside content: a request marked public_only reaches only public addresses (public_address.h),
// on every redirect hop, and says which address answered. It uses only connections it opened and
// checked itself, never one that another request left open for reuse.
//
// libcurl is loaded by the first transfer (curl_library.h). Where it cannot be loaded, every call
// fails at once with kUnavailable, "cannot load {library}: {why}", and the program goes on.
//
// Secrets: the texts listed in Request::secrets (API keys, which may sit in a header or in the
// URL) are replaced by "[redacted]" in every error text; nothing here logs a header, a URL or a
// body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client/public_address.h"

namespace quillmere::http_client {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{32} << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{300'000};
  std::chrono::milliseconds idle_timeout{120'000};
  std::vector<std::string> secrets;
  std::optional<std::string> ca_file;  // tests only: trust this CA file instead of the system store
  // The most body bytes a whole answer (perform, Stream::read_all) may bring; a longer one ends
  // the transfer with kTooLarge instead of filling the memory.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Outside content (pages and media that an agent or a page names): every connection, each
  // redirect hop included, goes only to a public address. The check is made on the address the
  // socket is opened to, so the connection is pinned to the address checked and a name that
  // resolves differently a moment later cannot slip past. No proxy is used: a proxy would connect
  // on the program's behalf to an address it never saw. Nor is a connection that another request
  // left open: the transfer keeps a pool of its own. A refused address fails with kNotPublic.
  bool public_only = false;
  // Redirects to follow, http and https only; 0 makes a 3xx an answer. One more fails the
  // transfer with kTransport.
  int max_redirects = 0;
  // Ask for compressed answers (gzip, deflate, brotli, zstd) and hand back the decoded bytes.
  // max_body_bytes and the streamed buffer count decoded bytes, so a small compressed answer
  // cannot expand past the limit. A stream of decoded bytes is not paused for a slow reader: it
  // fails with kTooLarge when its reader falls more than max_body_bytes behind.
  bool decode_compressed = false;
  // Uploads of large files: the body sent is `body`, then `body_file_size` bytes of this open file
  // from its start, then `body_suffix` (a multipart form's framing around a file), the file read
  // while it is sent, so memory stays flat whatever its size. The caller keeps the descriptor
  // open until the call returns.
  int body_file = -1;
  std::uint64_t body_file_size = 0;
  std::string body_suffix;
};

struct Error {
  enum class Kind {
    kConnect,    // could not connect (refused, unreachable, name not resolved)
    kTimeout,    // connect or overall time-out
    kIdle,       // no byte received for the idle time-out
    kCancelled,  // the stop token fired
    kTls,        // certificate or handshake failure
    kTransport,  // the connection broke or the answer was malformed
    kTooLarge,   // the answer's body passed Request::max_body_bytes
    kNotPublic,  // public_only: the host's address is not public (the message says which and why)
    kUnavailable,  // libcurl cannot be loaded on this machine (the message names it and says why)
  };
  Kind kind = Kind::kTransport;
  std::string message;  // secrets already redacted
};

// Whether making the same request again may give another outcome. A missing libcurl
// (kUnavailable) cannot come back between attempts, so a caller that repeats failed transfers
// reports it at once; every other kind may pass (a refused connect, a time-out, a broken
// connection).
bool worth_retrying(const Error& error);

struct Response {
  long status = 0;
  Headers headers;  // names lower-cased, in arrival order
  std::string body;
  std::string final_url;      // the address that gave this answer, after any redirects
  std::string final_address;  // the numeric address of the server that gave it

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view name) const;
};

template <class T>
using Outcome = std::expected<T, Error>;

// Sends the request and waits for the whole response.
Outcome<Response> perform(const Request& request, std::stop_token stop = {});

// A response whose body arrives piece by piece.
class Stream {
 public:
  struct State;
  explicit Stream(std::shared_ptr<State> state);
  ~Stream();  // removes the transfer when it is still running
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  long status() const;
  const Headers& headers() const;
  std::optional<std::string_view> header(std::string_view name) const;
  // The address that gave this answer after any redirects, and its server's numeric address.
  std::string final_url() const;
  std::string final_address() const;

  // What one read gives.
  struct Chunk {
    std::string bytes;  // empty when `end` or `no_data_yet`
    bool end = false;          // the body is complete
    bool no_data_yet = false;  // nothing arrived within the wait; the transfer is still alive
  };
  // Waits up to `wait` for body bytes. A failed transfer gives its error; a fired stop token
  // gives kCancelled (and removes the transfer).
  Outcome<Chunk> read(std::chrono::milliseconds wait, std::stop_token stop = {});

  // Reads the rest of the body: at most `max_bytes` (the request's limit when none is given),
  // else kTooLarge and the transfer is removed.
  Outcome<std::string> read_all(std::stop_token stop = {}, std::optional<std::size_t> max_bytes = std::nullopt);

 private:
  std::shared_ptr<State> state_;
};

// Sends the request and waits for the status line and headers.
Outcome<std::unique_ptr<Stream>> open_stream(const Request& request, std::stop_token stop = {});

// `text` with every non-empty secret replaced by "[redacted]".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace quillmere::http_client
