#include "desktop_shell/single_instance.h"

#include <glib-unix.h>
#include <glib.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace quillmere::desktop_shell {
namespace {

constexpr int kAckTimeoutMs = 5000;
constexpr int kReadTimeoutMs = 2000;
constexpr std::size_t kMaxMessage = 1 << 20;

socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::size_t len = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

// Reads up to a newline, within the time limit.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (data.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxMessage) return std::nullopt;
  }
  std::size_t nl = data.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  return data.substr(0, nl);
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class HandOver { Done, NoListener, Failed };

HandOver hand_over(const std::string& name, const std::vector<std::string>& args) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::Failed;
  sockaddr_un addr;
  socklen_t len = abstract_address(name, addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    close(fd);
    return err == ECONNREFUSED ? HandOver::NoListener : HandOver::Failed;
  }
  if (!same_user(fd)) {
    close(fd);
    return HandOver::Failed;
  }
  std::string cwd;
  if (char* here = getcwd(nullptr, 0)) {
    cwd = here;
    free(here);
  }
  nlohmann::json message = {{"args", args}, {"cwd", cwd}};
  bool ok = write_all(fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  auto ack = ok ? read_line(fd, kAckTimeoutMs) : std::nullopt;
  close(fd);
  return ack && *ack == "ok" ? HandOver::Done : HandOver::Failed;
}

gboolean on_listener_ready(gint, GIOCondition, gpointer self) {
  static_cast<SingleInstance*>(self)->accept_one();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::string instance_name_for(const std::filesystem::path& app_data_dir) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  std::filesystem::path normal = app_data_dir.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();  // "dir/" -> "dir"
  std::string text = normal.string();
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return "quillmere-" + std::to_string(getuid()) + "-" + hex;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& name,
                                                               const std::vector<std::string>& args,
                                                               SecondStart on_second_start) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("single instance: socket: ") + std::strerror(errno));
    sockaddr_un addr;
    socklen_t len = abstract_address(name, addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      if (listen(fd, 16) != 0) {
        int err = errno;
        close(fd);
        return fail(std::string("single instance: listen: ") + std::strerror(err));
      }
      return std::unique_ptr<SingleInstance>(new SingleInstance(fd, std::move(on_second_start)));
    }
    int err = errno;
    close(fd);
    if (err != EADDRINUSE) return fail(std::string("single instance: bind: ") + std::strerror(err));
    switch (hand_over(name, args)) {
      case HandOver::Done: return std::unique_ptr<SingleInstance>();
      case HandOver::Failed: return fail("single instance: the running instance did not take the start over");
      case HandOver::NoListener: break;  // it is just ending; try to become the first instance
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("single instance: neither listening nor handing over succeeded");
}

SingleInstance::SingleInstance(int fd, SecondStart on_second_start)
    : fd_(fd), on_second_start_(std::move(on_second_start)) {
  watch_ = g_unix_fd_add(fd_, G_IO_IN, on_listener_ready, this);
}

SingleInstance::~SingleInstance() {
  if (watch_ != 0) g_source_remove(watch_);
  close(fd_);
}

void SingleInstance::accept_one() {
  int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return;
  if (!same_user(peer)) {
    close(peer);
    return;
  }
  auto line = read_line(peer, kReadTimeoutMs);
  std::vector<std::string> args;
  std::string cwd;
  bool valid = false;
  if (line) {
    auto message = nlohmann::json::parse(*line, nullptr, false);
    if (message.is_object() && message.value("args", nlohmann::json()).is_array()) {
      valid = true;
      for (const auto& a : message["args"]) {
        if (a.is_string()) args.push_back(a.get<std::string>());
      }
      if (message.value("cwd", nlohmann::json()).is_string()) cwd = message["cwd"].get<std::string>();
    }
  }
  if (valid) write_all(peer, "ok\n");
  close(peer);
  if (valid && on_second_start_) on_second_start_(std::move(args), std::move(cwd));
}

}  // namespace quillmere::desktop_shell
