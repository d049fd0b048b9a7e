// The parent's side of an executor child: starting it on a socket pair with a scrubbed
// environment, the handshake and its check, and the handle through which file operations are
// sent one at a time.
//
// Frames travel through shared-memory lanes beside the socket when the child maps them
// (shared_channel.h), else on the socket alone; the messages are the same either way.
//
// The handle owns the child: destroying it closes the socket (the child ends on end-of-stream)
// and reaps the child, killing it when it does not end within a second. A request waits at most
// its time limit for the answer; a child that does not answer in time is killed and the handle
// is broken from then on, so no later answer can be taken for the wrong request.
//
// A request may be sent and its answer awaited later, the parent doing other work meanwhile:
// one request is in flight at a time, its time limit counts from the send, and an answer not
// there by then breaks the handle as above, however long the parent was busy.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "executor/protocol.h"
#include "executor/shared_channel.h"

namespace quillmere::executor {

struct SandboxConfig {
  std::string agent_id;
  std::string session_id;
  Whitelist whitelist;
};

class Executor {
 public:
  // `lanes`, when given, carries the frames (shared_channel.h) beside the socket `fd`.
  Executor(std::string agent_id, std::string session_id, SnapshotId snapshot, int fd, pid_t pid,
           std::unique_ptr<SharedChannel> lanes = nullptr);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  IoResult<FsOpResponse> request(const std::string& token, FsOp op,
                                 std::chrono::milliseconds limit = std::chrono::seconds(60));
  // request() in two steps. A send while another request is in flight breaks the handle (its
  // answer would be taken for this one); await() without a request in flight is an error.
  IoResult<void> send(FsOpRequest request, std::chrono::milliseconds limit = std::chrono::seconds(60));
  IoResult<FsOpResponse> await();
  bool in_flight() const { return deadline_.has_value(); }
  // Whether the handle can answer no more: its stream is out of step, or its child has ended
  // (killed from outside, say), which is reaped here then. A child that ended this way is never
  // signalled again.
  bool ended();

  const std::string& agent_id() const { return agent_id_; }
  const std::string& session_id() const { return session_id_; }
  const SnapshotId& snapshot() const { return snapshot_; }
  pid_t pid() const { return pid_; }
  // Whether frames travel through the shared lanes (the child mapped them).
  bool uses_shared_lanes() const { return lanes_ != nullptr; }

 private:
  std::string agent_id_;
  std::string session_id_;
  SnapshotId snapshot_;
  int fd_;
  pid_t pid_;
  std::unique_ptr<SharedChannel> lanes_;
  bool broken_ = false;
  // The deadline of the request in flight, if one is.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The standard descriptors of a child: -1 keeps the default (input from /dev/null, output and
// error inherited); `own_group` makes it lead a process group of its own.
struct ChildStdio {
  int in = -1;
  int out = -1;
  int err = -1;
  bool own_group = false;
};

// Closes the program's own environment to its confined children, once, at the start of the
// program (before other threads read the environment): the process becomes non-dumpable (its
// /proc files need CAP_SYS_PTRACE, which confined shells drop), and the values of variables
// outside the allow-list are moved to the heap and wiped from the initial block that
// /proc/<pid>/environ shows, so a provider key given in the environment cannot be read there.
void seal_process_environment();

// Starts `exe <mode> --fd 3` through the child-process layer (child_process/spawn.h): the child's
// end of a fresh socket pair as descriptor 3, every other descriptor of the program closed, and
// only the allow-listed variables of the program's environment (child_process/environment.h),
// never provider keys, tokens or other secrets. The child's file-mode mask is the one the program
// started with when it was recorded (child_process::user_file_mode_mask). Gives (parent end, pid).
Result<std::pair<int, pid_t>> spawn_child(const std::filesystem::path& exe, const char* mode, const ChildStdio& stdio = {});

// Waits for the child to exit (up to `grace`), killing it after that; never leaves a zombie.
void reap_child(pid_t pid, std::chrono::milliseconds grace);

class LandlockSandboxer {
 public:
  explicit LandlockSandboxer(std::filesystem::path exe) : exe_(std::move(exe)) {}
  // Starts, handshakes and confirms one executor; the handshake answer is awaited at most
  // `limit`.
  Result<std::unique_ptr<Executor>> spawn_executor(SandboxConfig config,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  std::filesystem::path exe_;
};

}  // namespace quillmere::executor
