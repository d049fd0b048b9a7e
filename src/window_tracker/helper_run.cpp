#include "window_tracker/helper_run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "child_process/spawn.h"

namespace quillmere::window_tracker {

namespace {

// What a desktop helper needs to reach the session's bus, display and compositor.
std::vector<std::string> session_variables() {
  std::vector<std::string> out;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK",
                           "HYPRLAND_INSTANCE_SIGNATURE"}) {
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  }
  return out;
}

}  // namespace

Result<HelperOutput> run_helper(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout, std::size_t max_output) {
  if (!child_process::resolve_program(program)) return fail(fmt::format("{} is not installed", program));
  child_process::SpawnSpec launch;
  launch.program = program;
  launch.args = args;
  launch.extra_environment = session_variables();
  launch.in = child_process::Stdio::Null;
  auto child = child_process::spawn(launch);
  if (!child) return fail(fmt::format("{} could not start: {}", program, child.error()));

  HelperOutput result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool too_long = false, too_much = false;
  bool open_out = true, open_err = true;
  char buffer[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      too_long = true;
      break;
    }
    pollfd p[2] = {{.fd = open_out ? child->out.get() : -1, .events = POLLIN, .revents = 0},
                   {.fd = open_err ? child->err.get() : -1, .events = POLLIN, .revents = 0}};
    const int ready = ::poll(p, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    for (int i = 0; i < 2 && !too_much; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (i == 0 ? open_out : open_err) = false;
        continue;
      }
      if (result.out.size() + result.err.size() + static_cast<std::size_t>(n) > max_output) {
        too_much = true;
        break;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
    }
    if (too_much || (!open_out && !open_err)) break;
  }
  if (too_long || too_much) {
    child_process::stop_group(child->pid, std::chrono::milliseconds(200));
    if (too_long) return fail(fmt::format("{} did not answer within {} ms", program, timeout.count()));
    return fail(fmt::format("{} printed more than {} bytes", program, max_output));
  }
  const auto status = child_process::reap(child->pid);
  result.exit_code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return result;
}

}  // namespace quillmere::window_tracker
