/*
 * Hands a package file to the system's package manager through an elevation program, and
 * afterwards waits for the installed app to answer. The elevated command goes through a
 * replaceable runner kept in one mutex-guarded slot; the default runner starts a child process and
 * collects both of its outputs. When a run fails, those outputs are searched for known phrases to
 * pick the message for the user. The later check resolves the app's profile and asks its program
 * for a version until one comes back or the limit passes.
 */
#include "mcp_installer/package_install.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "codec/utf8.h"
#include "user/text_case.h"
#include "utils/utf8.h"

namespace quillmere::mcp_installer {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxCaptured = std::size_t{4} << 20;

class ProcessRunner final : public PrivilegedRunner {
 public:
  // Reads both pipes in one poll loop, since a child blocked on a full error pipe would never
  // finish its standard output. The exit status is collected only after both streams have ended.
  Result<RunOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    child_process::SpawnSpec request;
    request.program = program;
    request.args = args;
    request.in = child_process::Stdio::Null;
    request.out = child_process::Stdio::Pipe;
    request.err = child_process::Stdio::Pipe;
    // The elevation program needs the desktop session's variables to show its dialog.
    request.environment = child_process::EnvironmentBase::Inherited;
    auto child = child_process::spawn(request);
    if (!child) return fail(std::move(child.error()));
    RunOutput output;
    pollfd fds[2] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    int open = 2;
    while (open > 0) {
      // No time-out: the child may sit in a password dialog for as long as the user likes. A
      // signal interrupting the wait just restarts it.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[8192];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          std::string& sink = *sinks[i];
          // Past the cap the bytes are still read but not stored; if reading stopped, the child
          // would block on a full pipe and never exit.
          if (sink.size() < kMaxCaptured)
            sink.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxCaptured - sink.size()));
        } else if (n == 0 || errno != EINTR) {
          // poll ignores negative descriptors, so an ended stream drops out of the loop while the
          // other is still read.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure, as does a non-zero exit code.
    output.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
  }
};

std::mutex& runner_mutex() {
  static std::mutex m;
  return m;
}
// Hold runner_mutex() while using the returned reference.
std::shared_ptr<PrivilegedRunner>& runner_slot() {
  static std::shared_ptr<PrivilegedRunner> slot = process_runner();
  return slot;
}

std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : user::unicode_lower(text)) codec::append_utf8(out, cp);
  return out;
}

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Keeps the line's indentation and removes only a trailing carriage return. Text that is empty or
// all blank gives "unknown error".
std::string first_non_blank_line(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\v\f\r") != std::string_view::npos) return std::string(line);
  }
  return "unknown error";
}

}  // namespace

std::shared_ptr<PrivilegedRunner> process_runner() { return std::make_shared<ProcessRunner>(); }

// Returns a shared pointer by value, so a run in progress keeps its runner alive even if another
// is set meanwhile.
std::shared_ptr<PrivilegedRunner> privileged_runner() {
  std::lock_guard lock(runner_mutex());
  return runner_slot();
}

// A null runner puts the default one back, so the slot is never empty.
void set_privileged_runner(std::shared_ptr<PrivilegedRunner> runner) {
  std::lock_guard lock(runner_mutex());
  runner_slot() = runner ? std::move(runner) : process_runner();
}

// Checks nothing about the file: its checksum and signature must have been verified before this
// call. The path should contain a slash, because apt takes a bare name for a package in its
// repositories.
Status install_package(PrivilegedRunner& runner, const std::string& path, bool rpm) {
  const std::vector<std::string> args = rpm ? std::vector<std::string>{"dnf", "install", "-y", path}
                                            : std::vector<std::string>{"apt", "install", "-y", path};
  auto ran = runner.run(std::string(kElevationProgram), args);
  if (!ran) return fail(fmt::format("elevation failed to start ({}): {}", kElevationProgram, ran.error()));
  if (ran->succeeded) return {};
  return fail(classify_install_failure(utils::utf8_lossy(ran->err), utils::utf8_lossy(ran->out)));
}

// The first match wins, so a dismissed dialog is reported as such whatever else was printed. Both
// streams are lowercased before the search, so new phrases must be written in lowercase: "Could
// not get lock" matches the second case. The fallback quotes the error stream alone, in its
// original case.
std::string classify_install_failure(std::string_view err, std::string_view out) {
  const std::string text = lowercase(fmt::format("{}\n{}", err, out));
  if (has(text, "dismissed") || has(text, "cancelled") || has(text, "canceled"))
    return "The installation was cancelled: the admin password dialog was dismissed.";
  if (has(text, "could not get lock") || has(text, "dpkg was interrupted") || has(text, "is another process using it"))
    return "Another package operation is running: wait for it to finish and retry.";
  if (has(text, "no space left")) return "Not enough disk space to install the app.";
  if (has(text, "not found") && has(text, "pkexec")) return "No elevation mechanism found on this system (pkexec missing).";
  return fmt::format("The install failed: {}", first_non_blank_line(err));
}

std::optional<std::string> cli_version(const std::string& program) {
  auto path = child_process::resolve_program(program);
  if (!path) return std::nullopt;
  return mcp_host::native_version(*path);
}

// Tries before testing the deadline, so the app is checked at least once even with a zero limit. A
// slow attempt can make the call last longer than the limit.
Result<std::string> post_install_check(const mcp_host::TesselProfile& profile, const std::string& program,
                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const mcp_host::InstallState state = mcp_host::resolve(profile);
    // A flatpak of the same app does not count, since this check must prove that the native
    // package arrived.
    if (state.format == mcp_host::InstallFormat::Deb || state.format == mcp_host::InstallFormat::Rpm) {
      if (auto version = cli_version(program)) return *version;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format(
          "the install reported success but {} is not answering on the system yet — check the package manager", program));
    std::this_thread::sleep_for(250ms);
  }
}

}  // namespace quillmere::mcp_installer
