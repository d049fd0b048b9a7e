#include "git_identity/captured_run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "child_process/spawn.h"
#include "utils/utf8.h"

namespace quillmere::git_identity {

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra_environment) {
  child_process::SpawnSpec launch;
  launch.program = program;
  launch.args = args;
  launch.environment = child_process::EnvironmentBase::AllowListed;
  if (const char* agent = std::getenv("SSH_AUTH_SOCK"); agent && *agent) {
    launch.extra_environment.push_back(std::string("SSH_AUTH_SOCK=") + agent);
  }
  for (const std::string& pair : extra_environment) launch.extra_environment.push_back(pair);
  launch.in = child_process::Stdio::Null;
  launch.out = child_process::Stdio::Pipe;
  launch.err = child_process::Stdio::Pipe;
  auto child = child_process::spawn(launch);
  if (!child) return fail(child.error());

  std::string out, err;
  pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
  bool open[2] = {true, true};
  char buffer[16384];
  while (open[0] || open[1]) {
    for (int i = 0; i < 2; ++i) fds[i].fd = open[i] ? (i == 0 ? child->out.get() : child->err.get()) : -1;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open[i] = false;
      }
    }
  }
  std::optional<int> status = child_process::reap(child->pid);
  CapturedRun run{utils::utf8_lossy(out), utils::utf8_lossy(err), std::nullopt};
  if (status && WIFEXITED(*status)) run.code = WEXITSTATUS(*status);
  return run;
}

}  // namespace quillmere::git_identity
