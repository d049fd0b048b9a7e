#include "executor/sandboxer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "child_process/environment.h"
#include "child_process/spawn.h"

extern char** environ;

namespace quillmere::executor {

void seal_process_environment() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::prctl(PR_SET_DUMPABLE, 0);
    std::vector<std::pair<std::string, char*>> secret;
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos || child_process::allowed_variable(entry.substr(0, eq))) continue;
      secret.emplace_back(std::string(entry), *e);
    }
    for (auto& [entry, original] : secret) {
      auto eq = entry.find('=');
      // setenv copies the variable to the heap and points the environment at the copy.
      ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
      if (std::getenv(entry.substr(0, eq).c_str()) != original + eq + 1)
        std::memset(original + eq + 1, 0, std::strlen(original + eq + 1));
      ::explicit_bzero(entry.data(), entry.size());
    }
  });
}

Result<std::pair<int, pid_t>> spawn_child(const std::filesystem::path& exe, const char* mode, const ChildStdio& stdio) {
  // The child's end of the socket pair is always this descriptor in the child.
  constexpr int kChildFd = 3;
  child_process::SpawnSpec spawn_request;
  spawn_request.program = exe.string();
  spawn_request.args = {mode, "--fd", std::to_string(kChildFd)};
  spawn_request.environment = child_process::EnvironmentBase::AllowListed;
  spawn_request.socket_fd = kChildFd;
  auto stream = [](int given, child_process::Stdio otherwise) {
    return given >= 0 ? child_process::Stdio::Given : otherwise;
  };
  spawn_request.in = stream(stdio.in, child_process::Stdio::Null);
  spawn_request.out = stream(stdio.out, child_process::Stdio::Inherit);
  spawn_request.err = stream(stdio.err, child_process::Stdio::Inherit);
  spawn_request.given_in = stdio.in;
  spawn_request.given_out = stdio.out;
  spawn_request.given_err = stdio.err;
  spawn_request.grouping = stdio.own_group ? child_process::Grouping::OwnGroup : child_process::Grouping::Parent;
  // What the child writes lands in the user's own folders: new files there take the modes the
  // user's other programs give them, not the program's private ones.
  spawn_request.file_mode_mask = child_process::user_file_mode_mask();
  auto child = child_process::spawn(spawn_request);
  if (!child) return fail(child.error());
  return std::make_pair(child->link.release(), child->pid);
}

void reap_child(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Executor::Executor(std::string agent_id, std::string session_id, SnapshotId snapshot, int fd, pid_t pid,
                   std::unique_ptr<SharedChannel> lanes)
    : agent_id_(std::move(agent_id)),
      session_id_(std::move(session_id)),
      snapshot_(snapshot),
      fd_(fd),
      pid_(pid),
      lanes_(std::move(lanes)) {}

Executor::~Executor() {
  if (fd_ >= 0) ::close(fd_);
  reap_child(pid_, std::chrono::seconds(1));
}

bool Executor::ended() {
  if (broken_) return true;
  if (pid_ <= 0) return false;  // a handle with no child of its own answers through its stream alone
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    pid_ = -1;
    broken_ = true;
  }
  return broken_;
}

IoResult<FsOpResponse> Executor::request(const std::string& token, FsOp op, std::chrono::milliseconds limit) {
  if (auto sent = send(FsOpRequest{token, std::move(op)}, limit); !sent) return std::unexpected(sent.error());
  return await();
}

IoResult<void> Executor::send(FsOpRequest req, std::chrono::milliseconds limit) {
  if (!broken_ && deadline_) broken_ = true;  // the answer in flight would be taken for this request
  if (broken_) return std::unexpected(IoError{IoError::Kind::Other, "the executor stream is out of step"});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (lanes_) {
    auto body = encode_body(req);
    if (!body) return std::unexpected(IoError{IoError::Kind::Other, body.error()});
    if (auto st = lanes_->send(fd_, *body); !st) {
      // Published in the lane, or part of a frame on the socket: the child is out of step now.
      if (st.error().kind != IoError::Kind::Other) broken_ = true;
      return std::unexpected(st.error());
    }
  } else {
    if (auto st = write_msg(fd_, req); !st) return std::unexpected(st.error());
  }
  deadline_ = deadline;
  return {};
}

IoResult<FsOpResponse> Executor::await() {
  if (!deadline_) return std::unexpected(IoError{IoError::Kind::Other, "no executor request in flight"});
  const auto deadline = *std::exchange(deadline_, std::nullopt);
  if (broken_) return std::unexpected(IoError{IoError::Kind::Other, "the executor stream is out of step"});
  // The answer is the child's copy in the lane (or the frame on the socket), copied out once before
  // it is decoded, split where a read's content begins so that the content is not copied again.
  auto answer = lanes_ ? lanes_->receive_split(fd_, deadline, kAnswerHeadBytes)
                       : read_frame_split(fd_, deadline, kAnswerHeadBytes);
  if (!answer) {
    // Any failure to take the answer's frame whole (a time-out, the child gone, a break in the
    // conversation, a length beyond the limit whose body is left unread) leaves the stream
    // mid-answer: a late or leftover answer must never be taken for the next request.
    broken_ = true;
    if (answer.error().kind == IoError::Kind::TimedOut && pid_ > 0) ::kill(pid_, SIGKILL);
    return std::unexpected(answer.error());
  }
  // A frame taken whole that does not decode leaves the stream in step.
  auto decoded = decode_response(std::move(*answer));
  if (!decoded) return std::unexpected(IoError{IoError::Kind::Other, decoded.error()});
  return std::move(*decoded);
}

Result<std::unique_ptr<Executor>> LandlockSandboxer::spawn_executor(SandboxConfig config,
                                                                    std::chrono::milliseconds limit) const {
  const SnapshotId expected = config.whitelist.snapshot();
  auto child = spawn_child(exe_, "executor");
  if (!child) return fail(child.error());
  auto [fd, pid] = *child;
  auto give_up = [&, fd = fd, pid = pid](std::string why) -> Result<std::unique_ptr<Executor>> {
    ::close(fd);
    reap_child(pid, std::chrono::seconds(1));
    return fail(std::move(why));
  };
  // The lanes' memory file goes with the handshake; without one (no memfd here) the socket
  // carries every frame.
  std::unique_ptr<SharedChannel> lanes;
  if (auto made = SharedChannel::create()) lanes = std::move(*made);
  auto handshake = encode_body(Handshake{config.agent_id, config.session_id, config.whitelist});
  if (!handshake) return give_up(handshake.error());
  if (auto st = lanes ? write_frame_passing_fd(fd, *handshake, lanes->fd()) : write_frame(fd, *handshake); !st)
    return give_up(st.error().text);
  if (lanes) lanes->close_fd();
  auto ack = read_msg<HandshakeAck>(fd, std::chrono::steady_clock::now() + limit);
  if (!ack) return give_up(ack.error().text);
  if (!ack->ok)
    return give_up("executor: Landlock restrict failed — " +
                   ack->error.value_or("no cause reported (the executor died mid-handshake)"));
  if (ack->snapshot_id != expected) return give_up("executor: snapshot mismatch after handshake");
  if (lanes && !lanes->child_ready()) lanes.reset();
  return std::make_unique<Executor>(std::move(config.agent_id), std::move(config.session_id), expected, fd, pid,
                                    std::move(lanes));
}

}  // namespace quillmere::executor
