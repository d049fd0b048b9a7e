// A loopback HTTP server for tests: real HTTP/1.1 over a real socket on 127.0.0.1 (or another
// address of this machine that the test names; optionally TLS with a self-signed certificate
// made at start), recording every request and answering each
// with what the test's handler returns. A reply can inject faults (close before the status line,
// after the headers, in the middle of the body; stall until the client goes away) and can send
// its body in timed pieces (server-sent events use chunked framing). A client that closes its
// end during a stall or a pause between pieces is noticed at once, and the moment recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Fault { kNone, kCloseBeforeStatus, kCloseAfterHeaders, kCloseMidBody, kStallBeforeStatus, kStallAfterHeaders };
  struct Piece {
    std::chrono::milliseconds delay{0};  // waited before the piece is sent
    std::string bytes;
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> pieces;  // the body
  bool chunked = false;       // Transfer-Encoding: chunked instead of Content-Length
  Fault fault = Fault::kNone;
  // The Content-Length to announce instead of the pieces' length (a body cut short by
  // kCloseMidBody then announces this, not one byte more).
  std::optional<std::size_t> announced_length;
  // The connection stays open for the client's next request, as a real server keeps it alive,
  // instead of "Connection: close" (a reply with a fault closes it all the same).
  bool keep_alive = false;
  // When set, body piece i is sent (after its delay) only once this gives true for i, asked every
  // 50 ms: a test holds a stream at a chosen point until something else has happened.
  std::function<bool(std::size_t piece)> ready;

  static Reply json(int status, std::string body);
  // A text/event-stream body: each event's data lines framed as "data: ...\n\n", sent `gap` apart.
  static Reply sse(std::vector<std::string> events, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  // What a static file server answers to a GET of `whole`: 200 with all of it; for "Range:
  // bytes=N-" or "bytes=N-M", 206 with that part and its Content-Range; 416 with "bytes */<size>"
  // when N lies at or beyond the end.
  static Reply file(const RecordedRequest& request, std::string_view whole);
  Reply& with_header(std::string name, std::string value);
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  enum class Tls { kOff, kSelfSigned };

  // Listens on `address` ("127.0.0.1", "::1", or one of this machine's own addresses).
  explicit LoopbackHttpServer(Handler handler, Tls tls = Tls::kOff, std::string address = "127.0.0.1");
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>" (an IPv6 address in brackets).
  std::string base_url() const;
  // The PEM file of the self-signed certificate (TLS only): the CA a client must trust.
  std::filesystem::path certificate_file() const;

  std::vector<RecordedRequest> requests() const;
  // The connections accepted so far: fewer than the requests when a client reused one.
  std::size_t connections() const;
  // Waits until `n` requests have been recorded.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;
  // Waits until `n` connections have been closed by the client while the server still held them
  // open (a stall the client gave up on).
  bool wait_for_client_disconnects(std::size_t n, std::chrono::milliseconds limit) const;
  // When the server last saw a client close a connection it held open (a stall, or a pause
  // between body pieces).
  std::optional<std::chrono::steady_clock::time_point> last_client_disconnect() const;

  // Stops accepting and closes the listening socket: later connections are refused.
  void refuse_connections();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A fresh, unused loopback port with nothing listening on it (a refused connection).
std::uint16_t closed_loopback_port();

}  // namespace quillmere::testing
