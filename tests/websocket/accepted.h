// A server whose opened connections wait in a queue for the test to take them.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "websocket/server.h"

namespace quillmere::websocket::testing {

using namespace std::chrono_literals;

class AcceptingServer {
 public:
  explicit AcceptingServer(ServerOptions options = {}) {
    auto server = Server::listen(std::move(options), [this](std::unique_ptr<Connection> c, UpgradeRequest r) {
      std::lock_guard lock(m_);
      accepted_.emplace_back(std::move(c), std::move(r));
      cv_.notify_all();
    });
    if (!server) ADD_FAILURE() << server.error().message;
    else server_ = std::move(*server);
  }
  ~AcceptingServer() { server_.reset(); }

  std::uint16_t port() const { return server_->port(); }
  std::string url(std::string_view scheme = "ws", std::string_view target = "/") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()) + std::string(target);
  }

  // The next opened connection, or nullptr after 20 s.
  std::pair<std::unique_ptr<Connection>, UpgradeRequest> next() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, 20s, [&] { return !accepted_.empty(); })) return {};
    auto front = std::move(accepted_.front());
    accepted_.pop_front();
    return front;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<std::unique_ptr<Connection>, UpgradeRequest>> accepted_;
  std::unique_ptr<Server> server_;
};

// A loopback port with nothing listening on it.
inline std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Waits (20 s at most) for the next message or the end.
inline Outcome<std::optional<Message>> next_message(Connection& c) { return c.receive(20s); }

}  // namespace quillmere::websocket::testing
