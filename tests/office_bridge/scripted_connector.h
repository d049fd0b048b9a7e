// The tests' own connector: it speaks the bridge's routes over real HTTP on 127.0.0.1 — it opens
// the command stream and reads its frames, says hello, posts results, sends to the chat and asks
// for a path — as the connector inside the office editors does. Raw sockets, so the tests see the
// bytes the server writes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::office_bridge::testing {

inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

inline Answer parse_answer(const std::string& raw) {
  Answer a;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  const std::string head = raw.substr(0, end);
  a.body = raw.substr(end + 4);
  std::size_t line_end = head.find("\r\n");
  a.status = std::stoi(head.substr(9, 3));
  while (line_end != std::string::npos) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    line_end = next;
  }
  return a;
}

// One whole request; the server closes every connection after its answer.
inline Answer request(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      const std::optional<std::string>& body = std::nullopt, bool declare_length = true) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (body && declare_length) req += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  if (body && !declare_length) {
    req += "Transfer-Encoding: chunked\r\n\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body->size());
    req += size + *body + "\r\n0\r\n\r\n";
  } else {
    req += "\r\n";
    if (body) req += *body;
  }
  send_all(fd, req);
  std::string raw;
  char buf[8192];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_answer(raw);
}

// An open command stream: the head, then frames read as they come.
class CommandStream {
 public:
  CommandStream(std::uint16_t port, const std::string& target) {
    fd_ = connect_loopback(port);
    send_all(fd_, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ~CommandStream() { close(); }
  CommandStream(const CommandStream&) = delete;
  CommandStream& operator=(const CommandStream&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads until `n` bytes in total arrived or `timeout` passed; the bytes so far.
  const std::string& read_until_size(std::size_t n, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (raw_.size() < n && pump(until)) {
    }
    return raw_;
  }
  // The next event (data or comment) after the head, whole, or none within `timeout`.
  std::optional<std::string> next_event(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto head_end = raw_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto start = std::max(consumed_, head_end + 4);
        const auto end = raw_.find("\n\n", start);
        if (end != std::string::npos) {
          consumed_ = end + 2;
          return raw_.substr(start, end + 2 - start);
        }
      }
      if (!pump(until)) return std::nullopt;
    }
  }
  // The next command frame's JSON, skipping keep-alive comments.
  std::optional<nlohmann::json> next_command(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto ev = next_event(left);
      if (!ev) return std::nullopt;
      if (ev->starts_with("data: ")) return nlohmann::json::parse(ev->substr(6, ev->size() - 8));
    }
  }
  const std::string& raw() const { return raw_; }
  std::size_t reads() const { return reads_; }

 private:
  bool pump(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    ++reads_;
    raw_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string raw_;
  std::size_t consumed_ = 0;
  std::size_t reads_ = 0;
};

// The connector of one document: its stream, its hello, its results.
class ScriptedConnector {
 public:
  ScriptedConnector(std::uint16_t port, std::string token, std::optional<std::string> doc_id)
      : port_(port), token_(std::move(token)), doc_id_(std::move(doc_id)),
        stream_(port, "/qm-bridge/commands/stream?token=" + token_ + (doc_id_ ? "&docId=" + *doc_id_ : "")) {}

  Answer post(const std::string& route, const nlohmann::json& body) {
    return request(port_, "POST", "/qm-bridge/" + route, {{"X-QM-Bridge-Token", token_}, {"Content-Type", "application/json"}},
                   body.dump());
  }
  Answer hello(const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json body = {{"doc_id", doc_id_.value_or("")}};
    body.update(extra);
    return post("hello", body);
  }
  Answer answer(const nlohmann::json& command, bool ok, const nlohmann::json& value) {
    nlohmann::json body = {{"cmd_id", command.at("cmd_id")}, {"ok", ok}};
    body[ok ? "result" : "error"] = value;
    return post("results", body);
  }
  CommandStream& stream() { return stream_; }

 private:
  std::uint16_t port_;
  std::string token_;
  std::optional<std::string> doc_id_;
  CommandStream stream_;
};

}  // namespace quillmere::office_bridge::testing
