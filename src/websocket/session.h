// Inside the module: the open connection's state and its I/O thread, shared by the client's
// connect and the server's accept. Not for use outside src/websocket.
#pragma once

#include <utility>  // before Asio, whose coroutine support uses std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "websocket/connection.h"

namespace quillmere::websocket::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = asio::ip::tcp;

// The buffer in which a client masks what it sends: one write of the socket for each, so a
// large message goes out in a few hundred writes rather than tens of thousands of 4 KiB ones.
inline constexpr std::size_t kWriteBufferBytes = std::size_t{256} << 10;

using PlainStream = ws::stream<beast::tcp_stream>;
using TlsStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

struct CloseRequest {
  std::optional<std::uint16_t> code;
  std::string reason;
};
using Outgoing = std::variant<Message, CloseRequest>;

inline Error error(Error::Kind kind, std::string message) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// The queues and the end, guarded by one mutex; the stream lives in the typed Session below.
class SessionBase : public std::enable_shared_from_this<SessionBase> {
 public:
  SessionBase(Limits limits, asio::any_io_executor executor) : limits_(limits), executor_(std::move(executor)) {}
  virtual ~SessionBase() = default;

  // Owner side (any thread).
  Outcome<void> send(Message message, std::chrono::milliseconds wait, std::stop_token stop);
  Outcome<std::optional<Message>> receive(std::chrono::milliseconds wait, std::stop_token stop);
  void close(std::optional<std::uint16_t> code, std::string reason);
  bool open() const;
  // Closes the socket at once (on the I/O thread); a connection not ended yet ends as kEnded.
  virtual void abort() = 0;

  // I/O thread: starts the read loop once the handshake is done.
  void start();

 protected:
  virtual void async_read_message() = 0;
  virtual void async_write(Outgoing item) = 0;
  // The close frame the peer sent (code nullopt when none came or it had no code).
  virtual std::pair<std::optional<std::uint16_t>, std::string> peer_close() const = 0;

  void on_read(beast::error_code ec, std::string data, bool binary);
  void on_write(beast::error_code ec, bool was_close);
  void write_next();
  void end_with(Error error);
  Error error_of(beast::error_code ec) const;

  Limits limits_;
  asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Outgoing> to_send_;
  std::deque<Message> received_;
  std::optional<Error> end_;
  bool writing_ = false;
  bool reading_paused_ = false;
  bool closing_ = false;  // a close request was queued: no more sends
};

template <class Stream>
class Session final : public SessionBase {
 public:
  Session(Stream stream, Limits limits, std::shared_ptr<void> keep = nullptr)
      : SessionBase(limits, stream.get_executor()), keep_(std::move(keep)), stream_(std::move(stream)) {}
  Stream& stream() { return stream_; }

  // Applies the limits to the opened stream (after the handshake).
  void apply_limits() {
    ws::stream_base::timeout t{};
    t.handshake_timeout = limits_.close_timeout;
    t.idle_timeout = limits_.idle_timeout.count() > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits_.idle_timeout)
                                                      : ws::stream_base::none();
    t.keep_alive_pings = limits_.keep_alive_pings && limits_.idle_timeout.count() > 0;
    stream_.set_option(t);
    stream_.read_message_max(limits_.max_message_bytes);
    stream_.auto_fragment(false);
    stream_.write_buffer_bytes(kWriteBufferBytes);
  }

  void abort() override {
    asio::post(stream_.get_executor(), [self = shared_from_this(), this] {
      beast::error_code ec;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(stream_).socket().close(ec);
      Error e;
      e.kind = Error::Kind::kEnded;
      e.message = "the connection was closed before the peer answered";
      end_with(std::move(e));
    });
  }

 protected:
  void async_read_message() override {
    // The message is read straight into the string handed on: a large one is never held twice.
    incoming_.clear();
    buffer_.emplace(incoming_);
    stream_.async_read(*buffer_, [self = shared_from_this(), this](beast::error_code ec, std::size_t) {
      std::string data;
      if (!ec) data = std::move(incoming_);
      incoming_ = std::string();
      on_read(ec, std::move(data), !stream_.got_text());
    });
  }

  void async_write(Outgoing item) override {
    if (auto* m = std::get_if<Message>(&item)) {
      stream_.binary(m->binary);
      auto data = std::make_shared<std::string>(std::move(m->data));
      stream_.async_write(asio::buffer(*data), [self = shared_from_this(), this, data](beast::error_code ec, std::size_t) {
        on_write(ec, false);
      });
      return;
    }
    auto& c = std::get<CloseRequest>(item);
    ws::close_reason reason;
    if (c.code) reason = ws::close_reason(static_cast<ws::close_code>(*c.code), c.reason);
    stream_.async_close(reason, [self = shared_from_this(), this](beast::error_code ec) { on_write(ec, true); });
  }

  std::pair<std::optional<std::uint16_t>, std::string> peer_close() const override {
    const auto& r = stream_.reason();
    if (r.code == ws::close_code::none) return {std::nullopt, std::string(r.reason.data(), r.reason.size())};
    return {static_cast<std::uint16_t>(r.code), std::string(r.reason.data(), r.reason.size())};
  }

 private:
  std::shared_ptr<void> keep_;  // what the stream refers to (the TLS context), kept alive with it
  Stream stream_;
  std::string incoming_;
  std::optional<asio::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> buffer_;
};

// An I/O thread with its io_context, and the session that runs on it.
struct CoreBase {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  std::shared_ptr<SessionBase> session;
  std::thread thread;

  CoreBase() : thread([this] { io.run(); }) {}
  ~CoreBase() { stop(); }
  void stop() {
    if (!thread.joinable()) return;
    if (session) session->abort();
    work.reset();
    // The abort above runs first; then the loop stops, so a timer the stream still keeps (its idle
    // or close timer, up to minutes away) does not hold the owner here. What is left is dropped
    // with the context.
    asio::post(io, [this] { io.stop(); });
    if (std::this_thread::get_id() == thread.get_id()) return;  // never reached: owners live off-thread
    thread.join();
  }
};

// Text of a Beast or OpenSSL error, with the certificate check's reason when it failed.
std::string describe(const beast::error_code& ec);

}  // namespace quillmere::websocket::detail

namespace quillmere::websocket {
struct Connection::Core : detail::CoreBase {};
}  // namespace quillmere::websocket
