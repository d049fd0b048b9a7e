// One WebSocket connection, client or server side, and the client's connect.
//
// A connection runs on an I/O thread of its own; its owner sends and receives from any thread
// through two bounded queues:
// - send() puts a message behind the ones already queued. When the send queue is full (the peer
//   reads slower than the owner writes) it waits up to the given time for room and then fails
//   with kQueueFull; the message is then not queued. Nothing queued is dropped while the
//   connection stays open.
// - Received messages wait in the receive queue until receive() takes them. When it is full the
//   connection stops reading from the socket until the owner takes one, so a slow owner slows
//   the peer down (TCP back-pressure) and no message is dropped.
// When the connection ends, receive() first hands out what was already received, then the end:
// an Error whose close_code/close_reason say how it ended (the peer's close frame, 1005 for a
// close frame without a code, 1006 when the connection broke without one, 1009 for a message
// past the size limit, after which the connection sends that close code itself).
//
// Client side: ws:// and wss:// addresses; wss verifies the server's certificate chain against
// the system's CA store (or the given CA file) and its name or IP address; extra handshake
// headers; one deadline for resolve, TCP connect, TLS and the WebSocket handshake.
// Idle time-out: no frame (data, ping, pong or close) received for that long ends the connection
// with kIdle; with keep_alive_pings a ping is sent after half of it, so a live peer answers and
// the connection stays up while a dead or stuck one is cut.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::websocket {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Close codes that the connection itself reports.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseNoStatus = 1005;  // a close frame without a code
inline constexpr std::uint16_t kCloseAbnormal = 1006;  // ended without a close frame
inline constexpr std::uint16_t kCloseTooBig = 1009;

struct Error {
  enum class Kind {
    kBadRequest,  // the address or a header cannot be sent (nothing was connected)
    kConnect,     // could not resolve or connect
    kTimeout,     // the connect deadline passed
    kTls,         // TLS handshake or certificate check failed
    kHandshake,   // the server did not upgrade (http_status says what it answered)
    kCancelled,   // the stop token fired
    kQueueFull,   // send: no room in the send queue within the wait
    kClosed,      // the connection was closed with a close frame (either side's)
    kEnded,       // the peer went away without a close frame
    kIdle,        // nothing received for the idle time-out
    kTooLarge,    // a message from the peer passed max_message_bytes
    kTransport,   // any other read or write failure
  };
  Kind kind = Kind::kTransport;
  std::string message;
  // How the connection ended (kClosed, kEnded, kIdle, kTooLarge, kTransport).
  std::uint16_t close_code = kCloseAbnormal;
  std::string close_reason;
  int http_status = 0;  // kHandshake: the server's status instead of 101
};

template <class T>
using Outcome = std::expected<T, Error>;

struct Message {
  bool binary = false;  // else a text frame
  std::string data;
};

// What both sides of a connection are held to once it is open.
struct Limits {
  std::chrono::milliseconds idle_timeout{0};  // 0: none
  bool keep_alive_pings = false;
  std::size_t max_message_bytes = std::size_t{16} << 20;
  std::size_t send_queue = 32;     // messages
  std::size_t receive_queue = 64;  // messages
  // How long close() and the destructor wait for the peer's close frame.
  std::chrono::milliseconds close_timeout{5'000};
};

struct ClientOptions {
  std::string url;  // ws://host[:port]/path?query or wss://...
  Headers headers;  // added to the handshake request
  std::chrono::milliseconds connect_timeout{10'000};
  std::optional<std::string> ca_file;  // trust this CA file instead of the system store
  Limits limits;
};

class Connection {
 public:
  struct Core;
  explicit Connection(std::unique_ptr<Core> core);
  // An open connection is closed with 1001 (waiting at most close_timeout) before its thread ends.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Queues one message. A connection that has ended (or is closing) gives its end.
  Outcome<void> send(Message message, std::chrono::milliseconds wait = std::chrono::milliseconds(0),
                     std::stop_token stop = {});
  // The next received message; nullopt when none arrived within `wait`; the end once the
  // connection has ended and everything received before was taken.
  Outcome<std::optional<Message>> receive(std::chrono::milliseconds wait, std::stop_token stop = {});
  // Sends a close frame after the messages already queued (`code` nullopt: a frame without code
  // or reason) and waits up to close_timeout for the peer's; after that the socket is closed.
  // receive() then gives kClosed with the peer's code.
  void close(std::optional<std::uint16_t> code = kCloseNormal, std::string reason = {});
  // False once the connection has ended.
  bool open() const;

 private:
  std::unique_ptr<Core> core_;
};

Outcome<std::unique_ptr<Connection>> connect(const ClientOptions& options, std::stop_token stop = {});

// A parsed ws:// or wss:// address.
struct Url {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::uint16_t port = 0;
  std::string target;  // path and query, "/" at least
};
Outcome<Url> parse_url(std::string_view url);

}  // namespace quillmere::websocket
