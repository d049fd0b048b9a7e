// The program's tiling extension in a running GNOME Shell: the real shell started headless as a
// Wayland display server with one virtual monitor, on private session and system buses, in a home
// of the test's own (settings in a key file). The program installs its extension into the running
// shell and switches it on as Settings → Windows does; then the windows of real GTK clients are
// read, activated and moved through it, and the window tracking reads them (the stock shell
// refuses its own window list to other programs).
//
// The shell takes a few seconds to start, so one shell serves the whole suite; the suite is
// skipped where no gnome-shell is installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "shell_tiling/bridge.h"
#include "shell_tiling/extension.h"
#include "shell_tiling/extension_install.h"
#include "shell_tiling/windows.h"
#include "support/private_session_bus.h"
#include "tiling_commands/tiling.h"
#include "support/temp_dir.h"
#include "window_tracker/gnome.h"

namespace quillmere::shell_tiling {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;

template <class F>
bool eventually(F ready, int tries = 600) {
  for (int i = 0; i < tries; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ready();
}

bool have_program(const std::string& name) {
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
std::string system_bus_config(const fs::path& dir) {
  return fmt::format("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:dir={}</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/>"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n",
                     dir.string());
}

// Everything one shell needs, torn down in the reverse order.
struct Desktop {
  quillmere::testing::TempDir dir;
  std::unique_ptr<ScopedEnv> home, runtime, config, data, cache, backend, wayland, gdk;
  std::unique_ptr<ScopedEnv> system_address;
  pid_t system_bus = -1;
  std::unique_ptr<quillmere::testing::PrivateSessionBus> session;
  pid_t shell = -1;
  int starts = 0;
  std::string log;

  std::string start() {
    const fs::path home_dir = dir.path() / "home", run_dir = dir.path() / "run", system_dir = dir.path() / "system";
    for (const auto& d : {home_dir, run_dir, system_dir, dir.path() / "session"}) fs::create_directories(d);
    ::chmod(run_dir.c_str(), 0700);
    home = std::make_unique<ScopedEnv>("HOME", home_dir.string());
    runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", run_dir.string());
    config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home_dir / ".config").string());
    data = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home_dir / ".local/share").string());
    cache = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (home_dir / ".cache").string());
    backend = std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "keyfile");
    gdk = std::make_unique<ScopedEnv>("GDK_BACKEND", "wayland");

    quillmere::testing::write_file(system_dir / "system.conf", system_bus_config(system_dir));
    child_process::SpawnSpec bus{.program = "dbus-daemon",
                                 .args = {"--nofork", "--print-address=1",
                                          "--config-file=" + (system_dir / "system.conf").string()}};
    bus.in = bus.err = child_process::Stdio::Null;
    auto daemon = child_process::spawn(bus);
    if (!daemon) return "system bus: " + daemon.error();
    system_bus = daemon->pid;
    const std::string system = quillmere::testing::read_pipe_line(daemon->out.get());
    if (system.empty()) return "the system bus printed no address";
    system_address = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", system);
    session = std::make_unique<quillmere::testing::PrivateSessionBus>(dir.path() / "session");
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
    if (!eventually([] { return extension_info().has_value(); }, 1200))
      return "the shell never answered on the bus:\n" + quillmere::testing::read_file(log);
    return {};
  }

  ~Desktop() {
    if (shell > 0) child_process::stop_group(shell, std::chrono::milliseconds(2000));
    session.reset();
    if (system_bus > 0) child_process::stop_group(system_bus, std::chrono::milliseconds(500));
  }
};

// One application window on the shell's display, closed with the object.
class Client {
 public:
  explicit Client(const std::string& title) {
    child_process::SpawnSpec run{.program = QM_SHELL_CLIENT, .args = {title}};
    run.environment = child_process::EnvironmentBase::Inherited;
    run.err = child_process::Stdio::Null;
    auto child = child_process::spawn(run);
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    child_ = std::move(*child);
    shown_ = quillmere::testing::read_pipe_line(child_.out.get()) == "shown";
  }
  ~Client() {
    child_.in.reset();
    if (child_.pid > 0) child_process::stop_group(child_.pid, std::chrono::milliseconds(1000));
  }
  bool shown() const { return shown_; }

 private:
  child_process::Spawned child_;
  bool shown_ = false;
};

// A bridge call that answered true (a failed call or a false answer is not).
bool answered_true(const Result<bool>& r) { return r && *r; }

std::optional<ShellWindow> window_titled(const std::string& title) {
  auto windows = list_windows();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows)
    if (w.title == title) return w;
  return std::nullopt;
}

class GnomeShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_program("gnome-shell")) return;
    desktop_ = new Desktop;
    failure_ = new std::string(desktop_->start());
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
    delete failure_;
    failure_ = nullptr;
  }
  void SetUp() override {
    if (!desktop_) GTEST_SKIP() << "gnome-shell is not installed";
    ASSERT_TRUE(failure_->empty()) << *failure_;
  }
  // The extension installed and switched on as Settings → Windows does it: "Install and switch
  // on" writes it for the running shell, which knows it after the next log-in; there "Switch on".
  static void switch_on() {
    if (bridge_status().available) return;
    auto installed = tiling_commands::tiling_extension_set_enabled(true);
    ASSERT_TRUE(installed) << installed.error();
    if (installed->phase == "missing") {
      EXPECT_EQ(installed->detail, "the extension is on disk but this session never scanned it \u2014 log out once");
      ASSERT_EQ(desktop_->start_shell(), "");
      auto state = tiling_commands::tiling_extension_state();
      ASSERT_EQ(state.phase, "disabled") << state.detail;
      auto on = tiling_commands::tiling_extension_set_enabled(true);
      ASSERT_TRUE(on) << on.error();
    }
    ASSERT_TRUE(eventually([] { return bridge_status().available; }))
        << bridge_status().detail << "\n" << quillmere::testing::read_file(desktop_->log);
  }
  static Desktop* desktop_;
  static std::string* failure_;
};
Desktop* GnomeShell::desktop_ = nullptr;
std::string* GnomeShell::failure_ = nullptr;

TEST_F(GnomeShell, TheProgramInstallsItsExtensionAndSwitchesItOnAfterTheNextLogIn) {
  auto before = tiling_commands::tiling_extension_state();
  EXPECT_EQ(before.phase, "missing") << before.detail;
  EXPECT_EQ(before.detail, "the extension is not installed \u2014 run the ensure script and log out once");
  switch_on();
  auto after = extension_info();
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->on_disk);
  EXPECT_TRUE(after->known);
  // Shell 43 names no "enabled" in its answer; the state says it.
  EXPECT_EQ(after->state, ExtensionState::Enabled) << after->error.value_or("");
  EXPECT_EQ(bridge_status(), (BridgeStatus{true, std::string(kBridgeVersion), "linked"}));
  EXPECT_EQ(tiling_commands::tiling_extension_state().phase, "linked");

  // Switched off live, the bridge leaves the bus; switched on again, it answers again.
  auto off = tiling_commands::tiling_extension_set_enabled(false);
  ASSERT_TRUE(off) << off.error();
  ASSERT_TRUE(eventually([] { return !bridge_status().available; }));
  EXPECT_EQ(tiling_commands::tiling_extension_state().phase, "disabled");
  ASSERT_TRUE(tiling_commands::tiling_extension_set_enabled(true));
  ASSERT_TRUE(eventually([] { return bridge_status().available; }));
}

TEST_F(GnomeShell, TheActiveWindowAndTheWindowListComeThroughTheExtension) {
  switch_on();
  Client notes("road notes"), terminal("road terminal");
  ASSERT_TRUE(notes.shown() && terminal.shown());
  ASSERT_TRUE(eventually([] { return window_titled("road notes") && window_titled("road terminal"); }));

  window_tracker::GnomeBackend backend;
  window_tracker::set_shell_bridge_source(&windows_for_tracking);
  auto windows = backend.visible_windows();
  ASSERT_TRUE(windows) << windows.error();
  const auto find = [&](const std::string& title) {
    return std::find_if(windows->begin(), windows->end(), [&](const auto& w) { return w.title == title; });
  };
  ASSERT_NE(find("road notes"), windows->end());
  ASSERT_NE(find("road terminal"), windows->end());

  // The shell gives focus to the newest window; activating the other moves it.
  const auto first = window_titled("road notes");
  ASSERT_TRUE(first);
  ASSERT_TRUE(answered_true(activate_window(first->id)));
  ASSERT_TRUE(eventually([&] {
    auto active = backend.active_window();
    return active && active->title == "road notes";
  })) << backend.active_window().error();
  const auto second = window_titled("road terminal");
  ASSERT_TRUE(answered_true(activate_window(second->id)));
  ASSERT_TRUE(eventually([&] {
    auto active = backend.active_window();
    return active && active->title == "road terminal";
  }));
  EXPECT_FALSE(answered_true(activate_window("999999")));
  window_tracker::set_shell_bridge_source({});
}

// The program tiles a new window when the bridge announces it: a move made at once holds.
TEST_F(GnomeShell, ANewWindowIsAnnouncedOnceShownAndTakesItsTile) {
  switch_on();
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      desktop_->session->address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  std::vector<WindowOpenedArgs> seen;
  auto on_signal = +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* body,
                       gpointer data) {
    if (auto args = window_opened_args(body)) static_cast<std::vector<WindowOpenedArgs>*>(data)->push_back(*args);
  };
  const guint id = g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, "WindowOpened", kObjectPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &seen, nullptr);
  GVariant* ping = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (ping) g_variant_unref(ping);

  Client viewer("road viewer");
  ASSERT_TRUE(viewer.shown());
  const auto announced = [&] {
    return std::find_if(seen.begin(), seen.end(), [](const auto& a) { return a.title == "road viewer"; });
  };
  EXPECT_TRUE(eventually([&] {
    while (g_main_context_iteration(context, FALSE)) {
    }
    return announced() != seen.end();
  }));
  ASSERT_NE(announced(), seen.end());
  const std::string window = announced()->id;
  EXPECT_EQ(announced()->window_type, 0) << "a normal window";

  // The right third of the work area: the virtual monitor less the shell's top bar.
  auto found = work_area_at(100, 100);
  ASSERT_TRUE(found) << found.error();
  const Area area = *found;
  EXPECT_EQ(area.x, 0);
  EXPECT_EQ(area.width, 1280);
  EXPECT_GT(area.y, 0) << "the top bar is left out";
  EXPECT_EQ(area.y + area.height, 800);
  const int x = area.x + area.width * 2 / 3, width = area.width - area.width * 2 / 3;
  ASSERT_TRUE(answered_true(move_window(window, x, area.y, width, area.height, false)));
  EXPECT_TRUE(eventually([&] {
    auto now = window_titled("road viewer");
    return now && now->x == x && now->y == area.y && now->width == width && now->height == area.height;
  })) << [&] {
    auto now = window_titled("road viewer");
    return now ? fmt::format("{},{} {}x{}", now->x, now->y, now->width, now->height) : std::string("gone");
  }();

  g_dbus_connection_signal_unsubscribe(bus, id);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace quillmere::shell_tiling
