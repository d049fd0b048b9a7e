/*
 * Decides by binding an abstract socket whether this start is the first one: the process that gets
 * the name listens, and a start that finds it taken sends its arguments as one line of JSON and
 * waits for the line "ok". acquire() tries both roles in a loop, because the name can be released
 * between a failed bind and the connect that follows. The serve() thread waits on the wake
 * descriptor, the listening socket and the accepted connections in a single poll(), and passes
 * parsed messages to the main context as heap-allocated calls. Those calls share ownership of the
 * callback, while the connection list belongs to the serving thread alone.
 */
#include "desktop_shell/single_instance.h"

#include <glib.h>
#include <openssl/sha.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <list>
#include <thread>

#include <nlohmann/json.hpp>

#include "codec/outside_json.h"

namespace quillmere::desktop_shell {
namespace {

// How long a later start waits for "ok" before it counts the hand-over as failed.
constexpr int kAckTimeoutMs = 5000;
constexpr int kReadTimeoutMs = 1000;  // a later start sends at once; anything slower is dropped
// 1,048,576 bytes; both readers give up on a line that grows past this without a newline, which
// bounds the memory one peer can take.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::size_t kMaxPending = 32;  // connections read at once; the oldest goes beyond that

// The leading zero byte of sun_path marks the name as abstract, so no file is made and the name
// disappears with its socket. Abstract names are counted, not zero-terminated, so the returned
// length must cover exactly the family field, that zero byte and the name: 31 characters give 2 +
// 1 + 31 = 34. Names too long for sun_path are cut, the same way for the listener and the
// connecting side.
socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::size_t len = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

// Asks the kernel for the peer's credentials, so the answer does not depend on anything the peer
// sends. A failed query counts as another user.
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
    // Recomputed on each pass, so a peer that sends single bytes, or a signal that interrupts
    // poll(), cannot stretch the total wait beyond timeout_ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of stream or a read error; no newline has come by now, so the check below returns
    // nothing.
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
    // MSG_NOSIGNAL turns a peer that has closed its end into an error return; without it SIGPIPE
    // could end the process. send() may take part of the text, hence the running offset.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// What acquire() does next hangs on this: NoListener makes it try to bind again, the other three
// end its loop.
enum class HandOver { Done, NoListener, OtherUser, Failed };

HandOver hand_over(const std::string& name, const std::vector<std::string>& args) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::Failed;
  sockaddr_un addr;
  socklen_t len = abstract_address(name, addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // Saved first, since close() may overwrite errno.
    int err = errno;
    close(fd);
    return err == ECONNREFUSED ? HandOver::NoListener : HandOver::Failed;
  }
  if (!same_user(fd)) {
    close(fd);  // nothing of this start is sent to another user's process
    return HandOver::OtherUser;
  }
  std::string cwd;
  // With a null buffer getcwd allocates the string itself, so it is released with free(). If the
  // folder cannot be read, cwd stays empty and the hand-over goes on.
  if (char* here = getcwd(nullptr, 0)) {
    cwd = here;
    free(here);
  }
  nlohmann::json message = {{"args", args}, {"cwd", cwd}};
  // Arguments may hold bytes that are not UTF-8; "replace" substitutes them where the default
  // handler would throw. The compact dump escapes newlines inside strings, so the one appended
  // here is the sole newline and ends the message.
  bool ok = write_all(fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  auto ack = ok ? read_line(fd, kAckTimeoutMs) : std::nullopt;
  close(fd);
  return ack && *ack == "ok" ? HandOver::Done : HandOver::Failed;
}

// One accepted connection being read.
struct Pending {
  int fd;
  // Fixed when the connection is accepted; data that arrives later does not extend it.
  std::chrono::steady_clock::time_point deadline;
  std::string data;
};

// A later start's message, handed to the main context.
struct SecondStartCall {
  // Shared, so a call still queued when the SingleInstance is destroyed keeps the function object
  // alive.
  std::shared_ptr<const SingleInstance::SecondStart> callback;
  std::vector<std::string> args;
  std::string cwd;
};

// One-shot source: G_SOURCE_REMOVE keeps it from running again, and the destroy function given in
// serve() then deletes the call.
gboolean run_second_start(gpointer data) {
  auto* call = static_cast<SecondStartCall*>(data);
  if (*call->callback) (*call->callback)(std::move(call->args), std::move(call->cwd));
  return G_SOURCE_REMOVE;
}

// The arguments and working folder of a message line; nothing when it is not one.
std::optional<std::pair<std::vector<std::string>, std::string>> parse_message(const std::string& line) {
  auto parsed = codec::parse_outside_json(line);
  if (!parsed) return std::nullopt;
  const nlohmann::json& message = *parsed;
  // The object test comes first because value() throws on other types. Once "args" is known to be
  // an array, the const operator[] below may be used; on a missing key it would be undefined.
  if (!message.is_object() || !message.value("args", nlohmann::json()).is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& a : message["args"]) {
    // Elements that are not strings are skipped, and a missing or non-string "cwd" becomes empty:
    // {"args":["a",5]} gives the list "a" and an empty folder.
    if (a.is_string()) args.push_back(a.get<std::string>());
  }
  std::string cwd;
  if (message.value("cwd", nlohmann::json()).is_string()) cwd = message["cwd"].get<std::string>();
  return std::make_pair(std::move(args), std::move(cwd));
}

}  // namespace

std::string instance_name_for(const std::filesystem::path& app_data_dir) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  // Purely textual: "/a/./b" and "/a/b" give one name, but symbolic links are not followed and a
  // relative path is not made absolute.
  std::filesystem::path normal = app_data_dir.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();  // "dir/" -> "dir"
  std::string text = normal.string();
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The first 8 digest bytes give 16 digits, high half first: 0xa7 becomes "a7".
  for (int i = 0; i < 8; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return "quillmere-" + std::to_string(getuid()) + "-" + hex;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& name,
                                                               const std::vector<std::string>& args,
                                                               SecondStart on_second_start) {
  // Up to 20 rounds with 50 ms between them, so about one second of sleeping before the error at
  // the end.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Non-blocking, because serve() accepts in a loop until nothing is waiting and must not hang
    // on the last call.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(std::string("single instance: socket: ") + std::strerror(errno));
    sockaddr_un addr;
    socklen_t len = abstract_address(name, addr);
    // The bind is the decision itself: the kernel gives the name to one socket at a time, so two
    // simultaneous starts cannot both succeed.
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
      // A null pointer inside a successful result tells the caller to end.
      case HandOver::Done: return std::unique_ptr<SingleInstance>();
      case HandOver::Failed: return fail("single instance: the running instance did not take the start over");
      case HandOver::OtherUser:
        spdlog::warn("single instance: the instance socket belongs to another user; starting without it");
        return std::unique_ptr<SingleInstance>(new SingleInstance(-1, std::move(on_second_start)));
      case HandOver::NoListener: break;  // it is just ending; try to become the first instance
    }
    // A refused connection can also mean that the other process has bound the name but not yet
    // called listen(); the pause gives it time to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("single instance: neither listening nor handing over succeeded");
}

SingleInstance::SingleInstance(int fd, SecondStart on_second_start)
    : fd_(fd), on_second_start_(std::make_shared<const SecondStart>(std::move(on_second_start))) {
  // Without a listener there is no thread and no wake descriptor, and the destructor finds nothing
  // to stop.
  if (fd_ < 0) return;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  server_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  // The order matters: wake the thread, wait for it, then close the descriptors, since serve()
  // polls both of them until it returns.
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    server_.join();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  if (fd_ >= 0) close(fd_);
}

// Accepts and reads connections until woken. Every connection is read at the same time as the
// others, each until its own deadline, so none waits behind an idle one.
void SingleInstance::serve() {
  std::list<Pending> pending;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Expired connections go before the poll list is built, so the slots match the connections
    // that remain.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->deadline <= now) {
        close(it->fd);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    int timeout = -1;
    for (const Pending& p : pending) {
      fds.push_back({p.fd, POLLIN, 0});
      // The cast rounds down, so 0.4 ms left would become a timeout of 0 and make the loop spin;
      // adding 1 makes poll() wait until the deadline has passed.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1;
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    int rc = poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno != EINTR) return;
    if (rc <= 0) continue;
    if (fds[0].revents != 0) break;
    // Reads first, so the entries match their poll slots.
    std::size_t slot = 2;
    for (auto it = pending.begin(); it != pending.end(); ++slot) {
      // Slots 0 and 1 are the wake and listening descriptors, so the first pending connection is
      // slot 2. The slot advances even when an entry is erased.
      if (fds[slot].revents == 0) {
        ++it;
        continue;
      }
      char buf[4096];
      // One read per round for a ready connection; poll() reports leftover data again, so a large
      // message does not hold up the others.
      ssize_t n = read(it->fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        ++it;
        continue;
      }
      if (n > 0) it->data.append(buf, static_cast<std::size_t>(n));
      const std::size_t nl = it->data.find('\n');
      // Keep waiting while the line is incomplete, the peer is still sending and the size is
      // within the limit. Otherwise the connection is finished, with or without a message.
      if (nl == std::string::npos && n > 0 && it->data.size() <= kMaxMessage) {
        ++it;
        continue;
      }
      // A line that cannot be parsed gets no "ok"; the sender sees the connection close and
      // reports a failed hand-over.
      auto message = nl == std::string::npos ? std::nullopt : parse_message(it->data.substr(0, nl));
      if (message) {
        // Queued before the acknowledgement: a start that was told "ok" is always served.
        auto* call = new SecondStartCall{on_second_start_, std::move(message->first), std::move(message->second)};
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_second_start, call,
                                   [](gpointer data) { delete static_cast<SecondStartCall*>(data); });
        write_all(it->fd, "ok\n");
      }
      close(it->fd);
      it = pending.erase(it);
    }
    // Accepted after the reads, because adding or dropping entries earlier would shift them
    // against their poll slots.
    if (fds[1].revents != 0) {
      for (;;) {
        int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) break;
        if (!same_user(peer)) {
          close(peer);
          continue;
        }
        if (pending.size() >= kMaxPending) {
          // New connections go to the back with the same time limit, so the front one is the
          // oldest and nearest to its deadline.
          close(pending.front().fd);
          pending.pop_front();
        }
        pending.push_back({peer, std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs), {}});
      }
    }
  }
  for (const Pending& p : pending) close(p.fd);
}

}  // namespace quillmere::desktop_shell
