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
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "shell_tiling/bridge.h"
#include "shell_tiling/extension.h"
#include "shell_tiling/extension_install.h"
#include "shell_tiling/windows.h"
#include "support/gnome_desktop.h"
#include "support/window_opened_watch.h"
#include "tiling_commands/supervisor.h"
#include "tiling_commands/tiling.h"
#include "support/temp_dir.h"
#include "window_tracker/gnome.h"

namespace quillmere::shell_tiling {
namespace {

using quillmere::testing::GnomeDesktop;

template <class F>
bool eventually(F ready) {
  return quillmere::testing::shell_eventually(ready);
}

// One application window on the shell's display.
struct Client : quillmere::testing::ShellClient {
  explicit Client(const std::string& title) : ShellClient(QM_SHELL_CLIENT, title) {}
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
    if (!quillmere::testing::have_program("gnome-shell")) return;
    desktop_ = new GnomeDesktop;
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
  static GnomeDesktop* desktop_;
  static std::string* failure_;
};
GnomeDesktop* GnomeShell::desktop_ = nullptr;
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
  quillmere::testing::WindowOpenedWatch watch(desktop_->session->address());
  ASSERT_TRUE(watch.connected());

  Client viewer("road viewer");
  ASSERT_TRUE(viewer.shown());
  const auto announced = [&]() -> std::optional<WindowOpenedArgs> {
    for (const auto& a : watch.seen())
      if (a.title == "road viewer") return a;
    return std::nullopt;
  };
  EXPECT_TRUE(eventually([&] { return announced().has_value(); }));
  const auto opened = announced();
  ASSERT_TRUE(opened);
  const std::string window = opened->id;
  EXPECT_EQ(opened->window_type, 0) << "a normal window";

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
}

// A window moved the moment it appears is placed again by the shell (centred) once it shows; the
// supervisor's tile checks and puts it back, so the window ends in its tile.
TEST_F(GnomeShell, ATileTheShellUndoesIsPutBack) {
  switch_on();
  Client late("road late");
  ASSERT_TRUE(late.shown());
  ASSERT_TRUE(eventually([] { return window_titled("road late").has_value(); }));
  const auto w = window_titled("road late");
  const tiling_geometry::WorkArea rect{0, 200, 500, 400};
  auto kept = tiling_commands::tile_launched_window(w->id, w->wm_class, w->title, rect);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(*kept);
  const auto now = window_titled("road late");
  ASSERT_TRUE(now);
  EXPECT_EQ(fmt::format("{},{} {}x{}", now->x, now->y, now->width, now->height), "0,200 500x400");
}

}  // namespace
}  // namespace quillmere::shell_tiling
