/*
 * Holds the fixed table of companion apps and works out how one is installed by looking for its
 * program and running short child commands. The detection starts in resolve: a program found on
 * disk leads to the package manager queries and the version line, and without one the flatpak is
 * looked for. The child commands go through run_probe, which blocks its caller until the child
 * ends or the time limit passes. Results are not cached, so a later call sees a changed install.
 */
#include "mcp_host/profiles.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "utils/utf8.h"

namespace quillmere::mcp_host {
namespace {

using namespace std::chrono_literals;

// The entries are initialised by position, so their values must follow the field order of
// TesselProfile. An app without live mode has empty connect arguments and no port, as pdftessel
// does.
const std::array<TesselProfile, 3> kProfiles = {{
    {"wordtessel", "WordTessel", "wordtessel-cli", {"mcp"}, {"mcp", "--connect"}, "wordtessel", "wordtessel",
     "io.fernhollow.wordtessel.desktop", "io.fernhollow.wordtessel", 7981, LiveAddrStyle::HostAndPort,
     LiveAuth::KeyFile},
    {"gridtessel", "GridTessel", "gridtessel-cli", {"mcp"}, {"mcp", "--connect"}, "gridtessel", "gridtessel",
     "io.fernhollow.gridtessel.desktop", "io.fernhollow.gridtessel", 7979, LiveAddrStyle::PortOnly, LiveAuth::None},
    {"pdftessel", "PdfTessel", "pdftessel-cli", {"mcp"}, {}, "pdftessel", "pdftessel",
     "io.fernhollow.pdftessel.desktop", "io.fernhollow.pdftessel", std::nullopt, LiveAddrStyle::HostAndPort,
     LiveAuth::None},
}};

// A probe that has not ended by then (a "--version" waiting for input it will never get, a
// package manager stuck on its lock) is stopped, so resolving an app never hangs.
constexpr auto kProbeLimit = 10s;
// Enough for any version line; the rest of a chatty output is not kept.
constexpr std::size_t kMaxCapture = 64 * 1024;

struct Probe {
  bool succeeded = false;
  std::string out;
};

// Runs a program with every standard stream on the null device (standard output captured when
// asked); none when it cannot start.
std::optional<Probe> run_probe(const std::string& program, std::vector<std::string> args, bool capture) {
  // The child leads a group of its own, so that a timeout can stop it together with any helpers it
  // started in that group.
  child_process::SpawnSpec spawn_request;
  spawn_request.program = program;
  spawn_request.args = std::move(args);
  spawn_request.in = child_process::Stdio::Null;
  spawn_request.err = child_process::Stdio::Null;
  spawn_request.out = capture ? child_process::Stdio::Pipe : child_process::Stdio::Null;
  spawn_request.grouping = child_process::Grouping::OwnGroup;
  auto child = child_process::spawn(spawn_request);
  if (!child) return std::nullopt;
  Probe probe;
  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  int status = 0;
  bool ended = false;
  while (!ended) {
    // Checked on every pass, before any read, so a child that prints without pause is still cut
    // off. Output captured up to then is returned with succeeded left false.
    if (std::chrono::steady_clock::now() >= deadline) {
      child_process::stop_group(child->pid, 500ms);
      return probe;  // not a success
    }
    if (child->out) {
      pollfd pfd{child->out.get(), POLLIN, 0};
      if (::poll(&pfd, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = ::read(child->out.get(), buf, sizeof buf);
        if (n > 0) {
          // Output beyond the cap is still read and dropped; if reading stopped, the child could
          // block on a full pipe and never exit.
          if (probe.out.size() < kMaxCapture)
            probe.out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxCapture - probe.out.size()));
        } else if (n == 0 || errno != EINTR) {
          // End of output does not mean the child has exited. Closing the pipe moves the loop to
          // the sleeping branch, which waits for the exit alone.
          child->out.reset();
        }
        // Goes back for more output before asking about the exit, so text still in the pipe when
        // the child ends is collected first. The exit is looked at once poll finds nothing to
        // read, which also ends the wait when a descendant keeps the pipe open in silence.
        continue;
      }
    } else {
      std::this_thread::sleep_for(20ms);
    }
    const pid_t r = ::waitpid(child->pid, &status, WNOHANG);
    if (r == child->pid || (r < 0 && errno != EINTR)) ended = true;
  }
  // The leader is reaped: its group id may already name someone else's group, so nothing is
  // signalled any more.
  probe.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return probe;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing;
// symbolic links are followed.
bool is_regular(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

std::string_view install_format_key(InstallFormat format) {
  // There is no default case, so a compiler that checks switches over enums can point out a format
  // added later.
  switch (format) {
    case InstallFormat::Deb: return "deb";
    case InstallFormat::Rpm: return "rpm";
    case InstallFormat::Flatpak: return "flatpak";
    case InstallFormat::Absent: break;
  }
  return "absent";
}

std::string_view install_format_debug(InstallFormat format) {
  switch (format) {
    case InstallFormat::Deb: return "Deb";
    case InstallFormat::Rpm: return "Rpm";
    case InstallFormat::Flatpak: return "Flatpak";
    case InstallFormat::Absent: break;
  }
  return "Absent";
}

std::span<const TesselProfile> profiles() { return kProfiles; }

// The pointer refers to the static table and stays valid for the life of the program; an unknown
// id gives null.
const TesselProfile* profile_by_app_id(std::string_view app_id) {
  for (const TesselProfile& p : kProfiles)
    if (p.app_id == app_id) return &p;
  return nullptr;
}

std::string format_addr(LiveAddrStyle style, std::uint16_t port) {
  return style == LiveAddrStyle::PortOnly ? fmt::format("{}", port) : fmt::format("127.0.0.1:{}", port);
}

std::optional<std::string> native_binary(std::string_view name) {
  // A name that is a path, or empty, would let the lookup leave the folders it searches.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path system = std::filesystem::path("/usr/bin") / name;
  if (is_regular(system)) return system.string();
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty PATH entry conventionally means the current folder; it is skipped, so the result
    // does not depend on where the program was started. With "/opt/a::/opt/b", only /opt/a and
    // /opt/b are searched.
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      if (is_regular(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Asked after a program was found on disk, so the answer is never Absent: a program that neither
// package manager knows counts as Deb. A manager that is not installed fails to start and is
// passed over.
InstallFormat native_format(std::string_view app_id) {
  const std::string id(app_id);
  if (auto p = run_probe("dpkg", {"-s", id}, false); p && p->succeeded) return InstallFormat::Deb;
  if (auto p = run_probe("rpm", {"-q", id}, false); p && p->succeeded) return InstallFormat::Rpm;
  return InstallFormat::Deb;
}

std::optional<std::string> native_version(const std::string& path) {
  auto probe = run_probe(path, {"--version"}, true);
  if (!probe) return std::nullopt;
  const std::string_view out = probe->out;
  // Without a newline the whole output is the line. Output of "tool 1.2\r\nmore" gives "tool 1.2",
  // while a blank first line gives none even if text follows it.
  std::string line = trim(utils::utf8_lossy(out.substr(0, out.find('\n'))));
  if (line.empty()) return std::nullopt;
  return line;
}

// Asks with flatpak's default scope first, then for the user's own installation alone.
bool flatpak_installed(std::string_view flatpak_id) {
  const std::string id(flatpak_id);
  if (auto p = run_probe("flatpak", {"info", id}, false); p && p->succeeded) return true;
  if (auto p = run_probe("flatpak", {"--user", "info", id}, false); p && p->succeeded) return true;
  return false;
}

InstallState resolve(const TesselProfile& profile) {
  InstallState state{.app_id = profile.app_id, .version = std::nullopt};
  // A native program wins over a flatpak, which is then not even queried. This path can run three
  // probes in a row (dpkg, rpm, version), so it may block for about 30 seconds at the 10 second
  // limit.
  if (auto path = native_binary(profile.cli_program)) {
    state.format = native_format(profile.app_id);
    state.version = native_version(*path);
    return state;
  }
  if (profile.flatpak_id && flatpak_installed(*profile.flatpak_id)) {
    state.format = InstallFormat::Flatpak;
    state.degraded = true;
  }
  return state;
}

}  // namespace quillmere::mcp_host
