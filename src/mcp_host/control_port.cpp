/*
 * Talks to a companion window over non-blocking loopback sockets, where each wait goes through
 * poll with a limit. connect_loopback is the base: port_open_probe only asks whether it gave a
 * socket, while connect_for_control turns its other outcomes into errors. For a profile with a key
 * file, read_control_key loads the key, check_proof sends a random nonce and compares the answer
 * with the HMAC it works out itself, and only then may the key go out on that same socket. The two
 * wait functions repeat a cheap test until it succeeds or a deadline passes.
 */
#include "mcp_host/control_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/digest.h"
#include "crypto/password.h"

namespace quillmere::mcp_host {

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// The pause between tries in both wait loops. The deadline is tested after a failed try, so even a
// zero time-out gets one try, and a wait may overrun its deadline by about one pause and one try.
constexpr auto kPollStep = 100ms;
// The most of an answer on the port that is read.
constexpr std::size_t kReplyLimit = 512;

// Owns one descriptor and closes it on destruction. It can be moved but not copied, and a
// moved-from object holds -1, so the descriptor is closed once.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A type of its own, so that connect_for_control can word a time-out apart from a system error.
struct TimedOut {};
// The connection, the end of the time-out, or the system's error text.
using Connected = std::variant<Socket, TimedOut, std::string>;

// Never returns a negative number, because poll takes a negative time-out as "wait for ever". With
// the deadline passed it gives 0, which makes poll look once and return.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A non-blocking connect to 127.0.0.1:port, bounded by `timeout`.
Connected connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::string(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return sock;
  // On a non-blocking socket EINPROGRESS is the normal answer: the attempt goes on and poll
  // reports its end. Any other error is final, such as a refusal when nothing listens.
  if (errno != EINPROGRESS) return std::string(std::strerror(errno));
  while (true) {
    pollfd pfd{sock.get(), POLLOUT, 0};
    const int r = ::poll(&pfd, 1, remaining_ms(deadline));
    // A signal only interrupts the wait. The next round works out the remaining time afresh, so
    // interruptions don't lengthen the time-out.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::string(std::strerror(errno));
    if (r == 0) return TimedOut{};
    break;
  }
  // POLLOUT says that the attempt ended, not that it succeeded; SO_ERROR holds the outcome, with 0
  // for a made connection.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::string(std::strerror(errno));
  if (err != 0) return std::string(std::strerror(err));
  return sock;
}

// Writes all of `data`; false when the peer is gone or the write fails.
bool write_all(const Socket& sock, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the whole process.
    const ssize_t n = ::send(sock.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The send buffer is full. The wait is bounded by kReplyTimeout for each stall, not for the
    // write as a whole.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{sock.get(), POLLOUT, 0};
      if (::poll(&pfd, 1, static_cast<int>(kReplyTimeout.count())) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    // send may take only part of the data, so the rest goes round again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until a line feed, the end of the stream, kReplyLimit bytes or the deadline.
std::string read_reply(const Socket& sock, std::chrono::milliseconds timeout, bool stop_at_line) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  while (out.size() < kReplyLimit) {
    pollfd pfd{sock.get(), POLLIN, 0};
    const int r = ::poll(&pfd, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[kReplyLimit];
    // Asks only for the room left below kReplyLimit: after 500 bytes, at most 12 more are read,
    // which also keeps the read within buf.
    const ssize_t n = ::recv(sock.get(), buf, kReplyLimit - out.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Without stop_at_line the first piece received is enough, which suits the quit frame, whose
    // answer is ignored.
    if (!stop_at_line || out.find('\n') != std::string::npos) break;
  }
  return out;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

// The key is trimmed because a line feed at the end of the file would otherwise become part of the
// HMAC key and spoil every proof.
McpResult<std::string> read_control_key(const TesselProfile& profile, std::uint16_t port) {
  const auto path = key_file_path(profile, port);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(McpError::protocol(fmt::format("control key unreadable: {}", std::strerror(errno))));
  std::ostringstream text;
  // For an empty file this sets the fail bit of `text`, not of `in`, so the case passes the check
  // below and is reported as an empty key.
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(McpError::protocol(fmt::format("control key unreadable: {}", std::strerror(errno))));
  std::string key = trim(text.str());
  // An empty key would be "known" by any listener.
  if (key.empty()) return std::unexpected(McpError::protocol(fmt::format("control key unreadable: {} is empty", path.string())));
  return key;
}

McpResult<Socket> connect_for_control(std::uint16_t port) {
  Connected c = connect_loopback(port, kProbeTimeout);
  if (std::holds_alternative<TimedOut>(c)) return std::unexpected(McpError::protocol("control port connect timed out"));
  if (auto* why = std::get_if<std::string>(&c))
    return std::unexpected(McpError::protocol(fmt::format("control port connect failed: {}", *why)));
  // std::get yields an lvalue and Socket has no copy, so the move is required.
  return std::move(std::get<Socket>(c));
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken
// doesn't show how much of a proof was right. The early return on length gives nothing away: a
// SHA-256 proof in hexadecimal has 64 characters whatever the key.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Sends a fresh challenge on `sock` and checks the proof of the key in the first answer line.
McpResult<void> check_proof(const Socket& sock, std::string_view key, std::uint16_t port) {
  // 32 random bytes become a nonce of 64 hexadecimal characters. Being new for each check, it
  // makes an answer recorded earlier useless.
  std::array<std::uint8_t, 32> raw{};
  crypto::secure_random(raw.data(), raw.size());
  const std::string nonce = crypto::hex_lower(raw);
  const auto refused = [port](std::string_view why) {
    return std::unexpected(McpError::protocol(fmt::format(
        "the listener on control port 127.0.0.1:{} did not prove it holds the app's control key ({}); "
        "nothing was sent to it",
        port, why)));
  };
  if (!write_all(sock, challenge_line(nonce))) return refused("it closed the connection");
  const std::string reply = read_reply(sock, kReplyTimeout, true);
  if (reply.empty()) return refused("no answer");
  // Without a line feed, find gives npos and substr keeps the whole reply.
  const std::string line = reply.substr(0, reply.find('\n'));
  // The false argument turns off exceptions: bad JSON comes back as a discarded value, tested on
  // the next line.
  const json answer = json::parse(line, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return refused("the answer is not JSON");
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return refused("the answer has no proof");
  const auto proof = result->find("proof");
  if (proof == result->end() || !proof->is_string()) return refused("the answer has no proof");
  if (!equal_in_constant_time(proof->get<std::string>(), control_key_proof(key, nonce))) return refused("a wrong proof");
  return {};
}

}  // namespace

bool port_open_probe(std::uint16_t port) {
  // The temporary result is destroyed at the end of this statement, which closes the connection. A
  // refusal and a time-out both read as false.
  return std::holds_alternative<Socket>(connect_loopback(port, kProbeTimeout));
}

bool window_alive(std::uint16_t port) { return port_open_probe(port); }

// The error text cuts the time-out to whole seconds: 10000 ms reads "10s", 1500 ms reads "1s".
McpResult<void> wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (port_open_probe(port)) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(McpError::spawn(fmt::format("the app never opened its control port 127.0.0.1:{} within {}s",
                                                         port, timeout.count() / 1000)));
    std::this_thread::sleep_for(kPollStep);
  }
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home ? std::filesystem::path(home) : std::filesystem::path("/");
}

// An empty XDG_CONFIG_HOME counts as unset. With HOME=/home/u and port 4100 the path is
// /home/u/.config, the profile's folder, then control-key.local-4100, so each port has a key file
// of its own.
std::filesystem::path key_file_path(const TesselProfile& profile, std::uint16_t port) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path base = (xdg && *xdg) ? std::filesystem::path(xdg) : home_dir() / ".config";
  return base / profile.config_dir_name / fmt::format("control-key.local-{}", port);
}

McpResult<void> wait_for_key_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::error_code ec;
    // The error-code form doesn't throw for a failed look-up; the path then counts as not there
    // yet and polling goes on.
    if (std::filesystem::exists(path, ec)) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(McpError::spawn(
          fmt::format("the app never wrote its control key to {} within {}s", path.string(), timeout.count() / 1000)));
    std::this_thread::sleep_for(kPollStep);
  }
}

// `key_member` is inserted as it stands, so the caller must have escaped the key and added the
// comma.
std::string quit_frame_line(std::string_view key_member) {
  return fmt::format("{{\"id\":1,{}\"method\":\"app.quit\"}}\n", key_member);
}

std::string challenge_line(std::string_view nonce) {
  return fmt::format("{{\"id\":0,\"method\":\"app.challenge\",\"nonce\":{}}}\n", json(std::string(nonce)).dump());
}

std::string control_key_proof(std::string_view key, std::string_view nonce) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
  return crypto::hex_lower(crypto::hmac_sha256({bytes, key.size()}, nonce));
}

// The socket closes on return, so the proof holds for this connection alone;
// quit_via_control_protocol therefore asks for a new one.
McpResult<void> verify_control_listener(const TesselProfile& profile, std::uint16_t port) {
  if (profile.auth != LiveAuth::KeyFile) return {};
  auto key = read_control_key(profile, port);
  if (!key) return std::unexpected(key.error());
  auto sock = connect_for_control(port);
  if (!sock) return std::unexpected(sock.error());
  return check_proof(*sock, *key, port);
}

McpResult<void> quit_via_control_protocol(const TesselProfile& profile, std::uint16_t port) {
  // The key is read before the port is touched, so a missing key file fails without a connection.
  std::optional<std::string> key;
  if (profile.auth == LiveAuth::KeyFile) {
    auto read = read_control_key(profile, port);
    if (!read) return std::unexpected(read.error());
    key = std::move(*read);
  }
  auto sock = connect_for_control(port);
  if (!sock) return std::unexpected(sock.error());
  std::string key_member;
  if (key) {
    // Proof and quit frame share one socket, so the key goes to the very listener that proved it.
    // Challenging on a separate connection would lose that tie.
    if (auto proved = check_proof(*sock, *key, port); !proved) return proved;
    key_member = fmt::format("\"key\":{},", json(*key).dump());
  }
  (void)write_all(*sock, quit_frame_line(key_member));  // a failed write is not an error: the caller watches the port
  (void)read_reply(*sock, kReplyTimeout, false);
  return {};
}

McpResult<void> graceful_quit(const TesselProfile& profile, std::uint16_t port) {
  return quit_via_control_protocol(profile, port);
}

Status nix_kill(std::int32_t pid, std::int32_t signal) {
  // Only one real process: 0 and negative ids would signal whole process groups.
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), signal) != 0) return fail(fmt::format("kill({}, {}) failed", pid, signal));
  return {};
}

}  // namespace quillmere::mcp_host
