/*
 * Finds which office installation is present and starts its editors in the background. detect()
 * probes the deb launcher, then flatpak, then snap, and the LaunchSpec inside its Supported result
 * is what launch() and launch_new() take. Both turn their request into an argument list and hand
 * it to launch_args(), which starts the program through a short-lived shell and returns the
 * editors' process id. The probed paths hang off one mutex-guarded install root, so
 * set_install_root() has to run before the paths are built.
 */
#include "office_bridge/launch.h"

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "child_process/spawn.h"

namespace quillmere::office_bridge {

namespace fs = std::filesystem;

namespace {
std::mutex g_root_mu;
fs::path& root_ref() {
  static auto* r = new fs::path("/");
  return *r;
}

// The error_code overload keeps this from throwing; a path that cannot be examined counts as
// absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Gives -1 when the command cannot be spawned or reaped, so a system without flatpak looks the
// same to flatpak_installed() as one without the app.
int run_quiet(const std::vector<std::string>& args) {
  child_process::SpawnSpec command;
  command.program = "flatpak";
  command.args = args;
  command.in = command.out = command.err = child_process::Stdio::Null;
  auto child = child_process::spawn(command);
  if (!child) return -1;
  auto status = child_process::reap(child->pid);
  return status ? *status : -1;
}

// For error messages only: {"--new:word"} becomes ["--new:word"] and an empty list becomes [].
// Quotes inside an argument are not escaped.
std::string debug_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", \"" : "\"") + args[i] + "\"";
  return out + "]";
}
}  // namespace

std::string_view channel_name(Channel c) {
  switch (c) {
    case Channel::Deb:
      return "deb";
    case Channel::Flatpak:
      return "flatpak";
    case Channel::Snap:
      return "snap";
  }
  return "";
}

std::string debug_form(const Detection& d) {
  auto variant = [](Channel c) { return c == Channel::Deb ? "Deb" : c == Channel::Flatpak ? "Flatpak" : "Snap"; };
  if (std::holds_alternative<NotInstalled>(d)) return "NotInstalled";
  if (auto* u = std::get_if<Unsupported>(&d)) {
    return fmt::format("Unsupported {{ channel: {}, program: \"{}\" }}", variant(u->channel), u->program);
  }
  const auto& s = std::get<Supported>(d).launcher;
  return fmt::format("Supported(LaunchSpec {{ channel: {}, program: \"{}\" }})", variant(s.channel), s.program);
}

void set_install_root(fs::path root) {
  std::lock_guard lock(g_root_mu);
  root_ref() = std::move(root);
}
const fs::path& install_root() {
  std::lock_guard lock(g_root_mu);
  return root_ref();
}
// The right-hand part must stay relative: std::filesystem drops the left side when the right side
// is absolute, so a leading slash would ignore the install root.
fs::path deb_launcher() { return install_root() / "usr/bin/onlyoffice-desktopeditors"; }
fs::path snap_launcher() { return install_root() / "snap/bin/onlyoffice-desktopeditors"; }
fs::path system_sdk_dir() { return install_root() / "opt/onlyoffice/desktopeditors/editors/sdkjs-plugins/v1"; }
fs::path proc_dir() { return install_root() / "proc"; }

bool flatpak_installed() {
  if (run_quiet({"info", std::string(kFlatpakApp)}) == 0) return true;
  return run_quiet({"--user", "info", std::string(kFlatpakApp)}) == 0;
}

// The deb launcher wins even when other channels are installed too, and finding it spares the
// flatpak child processes.
Detection detect() {
  if (path_exists(deb_launcher())) return Supported{{Channel::Deb, deb_launcher().string()}};
  if (flatpak_installed()) return Unsupported{Channel::Flatpak, std::string(kFlatpakApp)};
  if (path_exists(snap_launcher())) return Unsupported{Channel::Snap, snap_launcher().string()};
  return NotInstalled{};
}

Result<std::vector<std::string>> build_launch_args(const std::optional<std::string>& doc) {
  if (!doc) return std::vector<std::string>{};
  // An absolute path does not depend on the working directory, and since it starts with a slash it
  // cannot be mistaken for an option.
  if (!fs::path(*doc).is_absolute()) return fail(fmt::format("document path must be absolute: {}", *doc));
  if (!path_exists(*doc)) return fail(fmt::format("document not found: {}", *doc));
  return std::vector<std::string>{*doc};
}

Result<int> launch_args(const std::string& program, const std::vector<std::string>& args) {
  child_process::SpawnSpec plan;
  plan.program = "/bin/sh";
  // The shell starts the editors in the background, prints their pid and exits: they are adopted
  // by the system's reaper, never left as a child of this process.
  plan.args = {"-c", "\"$@\" </dev/null >/dev/null 2>&1 & echo $!", "qm-launch", program};
  // "qm-launch" fills $0, so "$@" expands to the program and these arguments, each kept whole
  // without shell quoting.
  plan.args.insert(plan.args.end(), args.begin(), args.end());
  plan.environment = child_process::EnvironmentBase::Inherited;
  plan.file_mode_mask = child_process::user_file_mode_mask();
  plan.in = child_process::Stdio::Null;
  plan.out = child_process::Stdio::Pipe;
  plan.err = child_process::Stdio::Null;
  plan.grouping = child_process::Grouping::OwnSession;
  auto failed = [&](std::string why) {
    return fail(fmt::format("failed to launch {} {}: {}", program, debug_list(args), why));
  };
  // Checked beforehand because the shell prints a pid for the background job even when the program
  // cannot be executed.
  if (::access(program.c_str(), X_OK) != 0) return failed(std::strerror(errno));
  auto child = child_process::spawn(plan);
  if (!child) return failed(child.error());
  std::string out;
  char buf[64];
  // Reads until end of file, which comes when the shell exits: the editors' own output goes to
  // /dev/null, so they do not hold the pipe open.
  while (true) {
    const ssize_t n = ::read(child->out.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  child_process::reap(child->pid);
  try {
    return std::stoi(out);
  } catch (const std::exception&) {
    return failed("no process id came back");
  }
}

Result<int> launch(const LaunchSpec& launcher, const std::optional<std::string>& doc) {
  auto args = build_launch_args(doc);
  if (!args) return fail(args.error());
  return launch_args(launcher.program, *args);
}

// For example "sheet" becomes the single argument --new:cell; an unknown kind fails before
// anything is started.
Result<int> launch_new(const LaunchSpec& launcher, const std::string& kind) {
  std::string word;
  if (kind == "document") word = "word";
  else if (kind == "sheet") word = "cell";
  else if (kind == "presentation") word = "slide";
  else return fail(fmt::format("unknown new-document kind: {}", kind));
  return launch_args(launcher.program, {"--new:" + word});
}

}  // namespace quillmere::office_bridge
