// A loopback stand-in of a companion window's control port: it accepts connections on an
// ephemeral port of 127.0.0.1 and, per connection, behaves as its mode says, recording every byte
// it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mcp_host/control_port.h"

namespace quillmere::mcp_host::testing {

enum class ControlMode {
  App,         // answers a challenge with the proof under its key, closes on app.quit
  WrongKey,    // answers a challenge with the proof under another key
  Silent,      // reads and never answers
  Garbage,     // answers every line with text that is not JSON
  CloseAtOnce  // closes every connection as soon as it is accepted
};

class ControlStandIn {
 public:
  // `port` 0: one the system chooses.
  explicit ControlStandIn(ControlMode mode, std::string key = {}, std::uint16_t port = 0)
      : mode_(mode), key_(std::move(key)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~ControlStandIn() { close_now(); }

  std::uint16_t port() const { return port_; }
  // Everything received, over all connections.
  std::string received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int quits() const { return quits_.load(); }
  // Stops listening: the port is closed from then on.
  void close_now() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd pfd{listener_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (mode_ != ControlMode::CloseAtOnce) talk(fd, stop);
      ::close(fd);
      if (close_listener_soon_.load()) {  // the window quits: its port closes
        ::close(listener_);
        listener_ = -1;
        return;
      }
    }
  }

  void talk(int fd, std::stop_token& stop) {
    std::string pending;
    while (!stop.stop_requested()) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      {
        std::lock_guard lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(n));
      }
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!answer(fd, line)) return;
      }
    }
  }

  // False: the connection ends.
  bool answer(int fd, const std::string& line) {
    if (mode_ == ControlMode::Silent) return true;
    if (mode_ == ControlMode::Garbage) {
      send_text(fd, "<<garbage>> 0xdeadbeef\n");
      return true;
    }
    const auto msg = nlohmann::json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return false;
    const std::string method = msg.value("method", "");
    if (method == "app.challenge") {
      const std::string nonce = msg.value("nonce", "");
      const std::string key = mode_ == ControlMode::WrongKey ? key_ + "-not" : key_;
      send_text(fd, nlohmann::json{{"id", 0}, {"result", {{"proof", control_key_proof(key, nonce)}}}}.dump() + "\n");
      return true;
    }
    if (method == "app.quit") {
      if (key_.empty() || msg.value("key", "") == key_) {
        quits_.fetch_add(1);
        close_listener_soon_ = true;
        send_text(fd, "{\"id\":1,\"result\":{}}\n");
      }
      return false;
    }
    return true;
  }

  static void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

  ControlMode mode_;
  std::string key_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string received_;
  std::atomic<int> quits_{0};
  std::atomic<bool> close_listener_soon_{false};
  std::jthread thread_;

 public:
  // Set once a valid app.quit arrived: the test (or the bridge's watch) may close the port.
  bool asked_to_quit() const { return close_listener_soon_.load(); }
};

}  // namespace quillmere::mcp_host::testing
