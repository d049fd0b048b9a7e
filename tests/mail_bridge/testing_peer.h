// A scripted mail add-on: a real WebSocket client that joins the bridge, says hello and answers
// or sends frames as a test tells it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "websocket/connection.h"

namespace quillmere::mail_bridge::testing {

class Peer {
 public:
  static std::unique_ptr<Peer> connect(std::uint16_t port, websocket::Headers headers = {}) {
    websocket::ClientOptions o;
    o.url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    o.headers = std::move(headers);
    o.limits.max_message_bytes = std::size_t{256} << 20;
    auto c = websocket::connect(o);
    if (!c) return nullptr;
    auto p = std::make_unique<Peer>();
    p->conn = std::move(*c);
    return p;
  }
  bool send(const nlohmann::json& frame) { return conn->send({false, frame.dump()}, std::chrono::seconds(5)).has_value(); }
  bool hello(const std::string& token, const nlohmann::json& accounts = nlohmann::json::array(),
             const std::string& version = "153.0") {
    return send({{"type", "hello"}, {"token", token}, {"tb_version", version}, {"accounts", accounts}});
  }
  // The next command frame the bridge sent, or null within the wait.
  nlohmann::json next_command(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto m = conn->receive(wait);
    if (!m || !*m) return nullptr;
    return nlohmann::json::parse((*m)->data, nullptr, false);
  }
  // True when the bridge ended the connection within the wait.
  bool ended(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto m = conn->receive(std::chrono::milliseconds(100));
      if (!m) return true;
    }
    return false;
  }
  std::unique_ptr<websocket::Connection> conn;
};

}  // namespace quillmere::mail_bridge::testing
