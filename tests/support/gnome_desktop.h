// A real GNOME Shell for tests and benchmarks: the shell started headless as a Wayland display
// server with one 1280x800 virtual monitor, on private session and system buses, in a home of its
// own (settings in a key file), with the environment pointed at it while the object lives; and
// plain GTK application windows on it (the shell_tiling_client program). The caller links the
// child_process module and the tests' support library.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "shell_tiling/extension.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

template <class F>
bool shell_eventually(F ready, int tries = 600) {
  for (int i = 0; i < tries; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ready();
}

inline bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    if (::access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A system bus of the test's own: the shell asks it for the login manager and finds none.
inline std::string system_bus_config(const std::filesystem::path& dir) {
  return fmt::format("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:dir={}</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/>"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n",
                     dir.string());
}

// Everything one shell needs, torn down in the reverse order.
struct GnomeDesktop {
  TempDir dir;
  std::unique_ptr<ScopedEnv> home, runtime, config, data, cache, backend, wayland, gdk;
  std::unique_ptr<ScopedEnv> system_address;
  pid_t system_bus = -1;
  std::unique_ptr<PrivateSessionBus> session;
  pid_t shell = -1;
  int starts = 0;
  std::string log;

  std::string start() {
    const std::filesystem::path home_dir = dir.path() / "home", run_dir = dir.path() / "run", system_dir = dir.path() / "system";
    for (const auto& d : {home_dir, run_dir, system_dir, dir.path() / "session"}) std::filesystem::create_directories(d);
    ::chmod(run_dir.c_str(), 0700);
    home = std::make_unique<ScopedEnv>("HOME", home_dir.string());
    runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", run_dir.string());
    config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home_dir / ".config").string());
    data = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home_dir / ".local/share").string());
    cache = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (home_dir / ".cache").string());
    backend = std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "keyfile");
    gdk = std::make_unique<ScopedEnv>("GDK_BACKEND", "wayland");

    write_file(system_dir / "system.conf", system_bus_config(system_dir));
    child_process::SpawnSpec bus{.program = "dbus-daemon",
                                 .args = {"--nofork", "--print-address=1",
                                          "--config-file=" + (system_dir / "system.conf").string()}};
    bus.in = bus.err = child_process::Stdio::Null;
    auto daemon = child_process::spawn(bus);
    if (!daemon) return "system bus: " + daemon.error();
    system_bus = daemon->pid;
    const std::string system = read_pipe_line(daemon->out.get());
    if (system.empty()) return "the system bus printed no address";
    system_address = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", system);
    session = std::make_unique<PrivateSessionBus>(dir.path() / "session");
    if (session->address().empty()) return "no session bus";

    return start_shell();
  }

  // A log-in: the shell started afresh on the same home and buses (it scans the extension folder
  // only when it starts). Each start has a display name of its own.
  std::string start_shell() {
    if (shell > 0) child_process::stop_group(shell, std::chrono::milliseconds(3000));
    ++starts;
    const std::string display = fmt::format("qm-gnome-{}-{}", ::getpid(), starts);
    wayland.reset();  // the old value is put back first, then the new one set
    wayland = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", display);
    log = (dir.path() / fmt::format("shell-{}.log", starts)).string();
    child_process::SpawnSpec run{.program = "sh",
                                 .args = {"-c", "exec gnome-shell --headless --wayland --no-x11 "
                                                "--virtual-monitor 1280x800 --wayland-display=\"$1\" >\"$2\" 2>&1",
                                          "sh", display, log}};
    run.environment = child_process::EnvironmentBase::Inherited;
    run.in = run.out = run.err = child_process::Stdio::Null;
    auto started = child_process::spawn(run);
    if (!started) return "gnome-shell: " + started.error();
    shell = started->pid;
    // The extension manager answers once the shell has finished starting.
    if (!shell_eventually([] { return shell_tiling::extension_info().has_value(); }, 1200))
      return "the shell never answered on the bus:\n" + read_file(log);
    return {};
  }

  ~GnomeDesktop() {
    if (shell > 0) child_process::stop_group(shell, std::chrono::milliseconds(2000));
    session.reset();
    if (system_bus > 0) child_process::stop_group(system_bus, std::chrono::milliseconds(500));
  }
};

// One application window on the shell's display (the program at `client`), closed with the object.
class ShellClient {
 public:
  ShellClient(const std::string& client, const std::string& title) {
    child_process::SpawnSpec run{.program = client, .args = {title}};
    run.environment = child_process::EnvironmentBase::Inherited;
    run.err = child_process::Stdio::Null;
    auto child = child_process::spawn(run);
    if (!child) return;
    child_ = std::move(*child);
    shown_ = read_pipe_line(child_.out.get()) == "shown";
  }
  ~ShellClient() {
    child_.in.reset();
    if (child_.pid > 0) child_process::stop_group(child_.pid, std::chrono::milliseconds(1000));
  }
  bool shown() const { return shown_; }
  pid_t pid() const { return child_.pid; }

 private:
  child_process::Spawned child_;
  bool shown_ = false;
};

}  // namespace quillmere::testing
