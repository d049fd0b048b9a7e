// A WebSocket server on a loopback address: it accepts connections, runs each one's upgrade
// (and TLS when it has a certificate) under a deadline, lets the caller refuse an upgrade by its
// request (an Origin check, a missing token), and hands each opened connection to the caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "websocket/connection.h"

namespace quillmere::websocket {

struct UpgradeRequest {
  std::string target;  // path and query as sent
  Headers headers;     // names lower-cased, in arrival order
  std::optional<std::string> header(std::string_view name) const;  // the first of that lower-case name
};

struct ServerOptions {
  std::string address = "127.0.0.1";  // a loopback address only ("127.0.0.1", "::1")
  std::uint16_t port = 0;             // 0: a free port, see Server::port()
  // PEM files of the certificate chain and its key: the server then speaks wss only.
  std::optional<std::string> certificate_file;
  std::optional<std::string> key_file;
  // Time for a new connection's TLS and upgrade request; a client that sends nothing is cut.
  std::chrono::milliseconds handshake_timeout{10'000};
  Limits limits;
  // Before the upgrade: an HTTP status (such as 403) refuses it; nullopt accepts.
  std::function<std::optional<int>(const UpgradeRequest&)> check;
};

class Server {
 public:
  // Called on the server's thread for each opened connection, which it then owns; it must not
  // block (hand the connection to a thread or queue of the caller's).
  using OnConnection = std::function<void(std::unique_ptr<Connection>, UpgradeRequest)>;

  // Listens, or says why it cannot (an address that is not loopback, a port in use, a bad
  // certificate).
  static Outcome<std::unique_ptr<Server>> listen(ServerOptions options, OnConnection on_connection);
  // Stops accepting and ends the upgrades still running; connections already handed over live on.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::websocket
