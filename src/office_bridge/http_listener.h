// A small HTTP/1.1 server on 127.0.0.1 over Boost.Beast for the bridge: one listener thread, one
// thread per connection, one request per connection (every answer closes it). A handler sees
// the request's method, target, headers and declared body length before any body byte is read,
// reads the body under a cap of its choosing (declared or not: a chunked body past the cap is
// refused too), and answers with a whole body or takes the connection over for an endless stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quillmere::office_bridge {

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual const std::string& method() const = 0;
  virtual const std::string& target() const = 0;
  // The first header of that name, matched without regard to case.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  virtual std::optional<std::uint64_t> declared_length() const = 0;

  enum class BodyError { kTooLarge, kUnreadable };
  // The whole body, at most `cap` bytes (none: no cap).
  virtual std::variant<std::string, BodyError> read_body(std::optional<std::uint64_t> cap) = 0;
  // Answers with a body of known length; write failures are ignored.
  virtual void respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body) = 0;
  // Raw bytes onto the connection (the stream's head, then its frames). False once a write fails
  // or the peer has closed its end.
  virtual bool write_raw(std::string_view bytes) = 0;
  // Whether the peer has closed or reset the connection (looked at without waiting).
  virtual bool peer_gone() = 0;
};

class HttpListener {
 public:
  using Handler = std::function<void(HttpExchange&)>;

  HttpListener() = default;
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and starts accepting; the bind error as text.
  Status start(std::uint16_t port, Handler handler);
  std::uint16_t port() const { return port_; }
  // Stops accepting, closes every open connection and joins every thread.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace quillmere::office_bridge
