#include "desktop_integration/helper_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "child_process/spawn.h"

namespace quillmere::desktop_integration {

bool on_search_path(const std::string& program) { return child_process::resolve_program(program).has_value(); }

HelperOutput run_helper(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout, std::size_t max_bytes) {
  HelperOutput result;
  auto resolved = child_process::resolve_program(program);
  if (!resolved) return result;
  child_process::SpawnSpec launch;
  launch.program = *resolved;
  launch.args = args;
  launch.environment = child_process::EnvironmentBase::Inherited;
  launch.in = child_process::Stdio::Null;
  launch.out = child_process::Stdio::Pipe;
  launch.err = child_process::Stdio::Null;
  launch.grouping = child_process::Grouping::OwnGroup;
  auto child = child_process::spawn(launch);
  if (!child) return result;
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool cut = false;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      cut = true;
      break;
    }
    pollfd p{.fd = child->out.get(), .events = POLLIN, .revents = 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      cut = true;
      break;
    }
    const ssize_t n = ::read(child->out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
    if (result.out.size() > max_bytes) {
      cut = true;
      break;
    }
  }
  if (cut) ::kill(-child->pid, SIGKILL);
  // The output is closed: the helper has ended or is about to; wait for it, killing it if it
  // lingers past the time-out.
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(child->pid, &status, WNOHANG);
    if (w == child->pid) break;
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline && !cut) {
      ::kill(-child->pid, SIGKILL);
      cut = true;
    }
    ::usleep(2000);
  }
  result.success = !cut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace quillmere::desktop_integration
