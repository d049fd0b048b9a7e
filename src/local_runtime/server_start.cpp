#include "local_runtime/server_start.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quillmere::local_runtime {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(250);
}  // namespace

bool StartClaims::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  return ids_.insert(id).second;
}

void StartClaims::release(const std::string& id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

bool StartClaims::held(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

bool StartClaims::any() const {
  std::lock_guard lock(mutex_);
  return !ids_.empty();
}

Result<std::uint16_t> start_under_claim(StartClaims& claims, const std::string& id, std::chrono::milliseconds wait,
                                        const WarmPort& warm, const StartServer& start, std::string_view timed_out) {
  if (auto port = warm()) return *port;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!claims.take(id)) {
    if (auto port = warm()) return *port;
    if (!claims.held(id)) continue;  // the other start-up ended: try for the claim again
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(timed_out));
    std::this_thread::sleep_for(kPoll);
  }
  struct Release {
    StartClaims& claims;
    const std::string& id;
    ~Release() { claims.release(id); }
  } release{claims, id};
  // Another caller's server may have come up between the warm check and the claim.
  if (auto port = warm()) return *port;
  return start(deadline);
}

Result<ServerLog> open_server_log(const std::filesystem::path& path, std::string_view open_failed,
                                  std::string_view clone_failed) {
  ServerLog log;
  log.out = child_process::Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!log.out) return fail(std::string(open_failed) + std::strerror(errno));
  log.err = child_process::Fd(::fcntl(log.out.get(), F_DUPFD_CLOEXEC, 3));
  if (!log.err) return fail(std::string(clone_failed) + std::strerror(errno));
  return log;
}

Result<pid_t> spawn_logged(const std::filesystem::path& program, std::vector<std::string> args, const ServerLog& log) {
  child_process::SpawnSpec child;
  child.program = program.string();
  child.args = std::move(args);
  child.in = child_process::Stdio::Null;
  child.out = child_process::Stdio::Given;
  child.err = child_process::Stdio::Given;
  child.given_out = log.out.get();
  child.given_err = log.err.get();
  child.grouping = child_process::Grouping::OwnGroup;
  auto spawned = child_process::spawn(child);
  if (!spawned) return fail(spawned.error());
  return spawned->pid;
}

StartWait wait_until_ready(const std::function<bool()>& ready, const std::function<bool()>& exited,
                           std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  for (;;) {
    if (ready()) return StartWait::kReady;
    if (exited()) return StartWait::kExited;
    if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) return StartWait::kTimedOut;
    std::this_thread::sleep_for(kPoll);
  }
}

bool collected_exit(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || r < 0;
}

}  // namespace quillmere::local_runtime
