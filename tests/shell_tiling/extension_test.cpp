// The program's tiling extension as it is installed: both entry formats written from the bundle
// (the module one parses as an ES module), and the 43/44 entry file run on the shell's own script
// engine (gjs) with the real Gio on a private session bus, in a host that stands in for the
// shell's windows and monitors. The program's bridge client talks to it: status, listing,
// moving, activating, work areas, the WindowOpened signal, and the name given up when the
// extension is switched off.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "child_process/spawn.h"
#include "shell_tiling/bridge.h"
#include "shell_tiling/extension.h"
#include "shell_tiling/extension_install.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"
#include "support/window_opened_watch.h"
#include "window_tracker/gnome.h"

namespace quillmere::shell_tiling {
namespace {

namespace fs = std::filesystem;

template <class F>
bool eventually(F ready, int tries = 400) {
  for (int i = 0; i < tries; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ready();
}

int run(const std::string& program, std::vector<std::string> args) {
  child_process::SpawnSpec command{.program = program, .args = std::move(args)};
  command.in = command.out = command.err = child_process::Stdio::Null;
  auto child = child_process::spawn(command);
  if (!child) return -1;
  auto status = child_process::reap(child->pid);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

TEST(ExtensionBundle, EachShellGenerationGetsItsFormatWithTheBridge) {
  quillmere::testing::TempDir dir;
  for (const auto& [major, folder] : {std::pair{43, "legacy"}, std::pair{44, "legacy-44"}, std::pair{45, "module"},
                                      std::pair{48, "module-48"}}) {
    ASSERT_TRUE(write_bundled_extension(QM_SOURCE_TREE, major, dir.path() / folder)) << major;
    const std::string entry = quillmere::testing::read_file(dir.path() / folder / "extension.js");
    const std::string metadata = quillmere::testing::read_file(dir.path() / folder / "metadata.json");
    EXPECT_NE(entry.find("function makeTilingBridge"), std::string::npos) << major;
    EXPECT_EQ(entry.find("@BRIDGE@"), std::string::npos) << major;
    EXPECT_NE(metadata.find("\"uuid\": \"" + std::string(kExtensionUuid) + "\""), std::string::npos);
    EXPECT_NE(metadata.find("\"" + std::to_string(major) + "\""), std::string::npos) << "shell " << major << " not listed";
    const bool module = major >= kFirstModuleShell;
    EXPECT_EQ(entry.find("export default class") != std::string::npos, module) << major;
    EXPECT_EQ(entry.find("function init()") != std::string::npos, !module) << major;
  }
  // The module format parses as an ES module, the older one as a script.
  fs::copy_file(dir.path() / "module" / "extension.js", dir.path() / "entry.mjs");
  EXPECT_EQ(run("node", {"--check", (dir.path() / "entry.mjs").string()}), 0);
  fs::copy_file(dir.path() / "legacy" / "extension.js", dir.path() / "entry.cjs");
  EXPECT_EQ(run("node", {"--check", (dir.path() / "entry.cjs").string()}), 0);
  // A bundle that is not there is named.
  auto missing = write_bundled_extension(dir.path() / "nowhere", 43, dir.path() / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("the tiling extension's bridge.js cannot be read")) << missing.error();
}

TEST(ExtensionBundle, TheShellsMajorVersion) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"43.9", 43}, {"45", 45}, {"46.rc", 46}, {"47.alpha.1", 47}, {"", std::nullopt}, {"x43", std::nullopt},
      {"43x", std::nullopt}, {"-1", std::nullopt}, {"0.1", std::nullopt}};
  for (const auto& [text, major] : cases) EXPECT_EQ(parse_shell_major(text), major) << text;
}

class ExtensionOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(write_bundled_extension(QM_SOURCE_TREE, 43, dir_.path() / "ext"));
    child_process::SpawnSpec command;
    command.program = "gjs";
    command.args = {QM_EXTENSION_HOST, (dir_.path() / "ext" / "extension.js").string(),
                 R"([{"seq": 3, "wm_class": "Gedit", "app_id": "org.gnome.gedit.desktop", "title": "notes", "pid": 40,
                      "x": -1900, "y": 30, "width": 800, "height": 600, "type": 0, "maximized": true},
                     {"seq": 7, "wm_class": "Gedit", "title": "Save?", "pid": 40, "x": 10, "y": 10,
                      "width": 300, "height": 120, "type": 3}])"};
    command.extra_environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    command.err = child_process::Stdio::Inherit;
    auto child = child_process::spawn(command);
    ASSERT_TRUE(child) << child.error();
    host_ = std::move(*child);
    ASSERT_EQ(quillmere::testing::read_pipe_line(host_.out.get()), "ready");
    ASSERT_TRUE(eventually([] { return bridge_status().available; })) << bridge_status().detail;
  }
  void TearDown() override {
    if (host_.pid > 0) child_process::stop_group(host_.pid, std::chrono::milliseconds(500));
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(host_.in.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(quillmere::testing::read_pipe_line(host_.out.get()), "done");
  }
  quillmere::testing::TempDir dir_;
  quillmere::testing::PrivateSessionBus bus_{dir_.path()};
  child_process::Spawned host_;
};

TEST_F(ExtensionOnTheBus, ServesEveryMemberTheProgramCalls) {
  EXPECT_EQ(bridge_status(), (BridgeStatus{true, std::string(kBridgeVersion), "linked"}));
  auto windows = list_windows();
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0], (ShellWindow{"3", "Gedit", "org.gnome.gedit.desktop", "notes", 40, -1900, 30, 800, 600, 0}));
  EXPECT_EQ((*windows)[1], (ShellWindow{"7", "Gedit", "", "Save?", 40, 10, 10, 300, 120, 3}));

  // A maximised window is moved too; an unknown id or an empty size moves nothing.
  EXPECT_EQ(move_window("3", 4, 31, 1272, 1045, true), true);
  EXPECT_EQ(move_window("9", 4, 4, 628, 1072, false), false);
  EXPECT_EQ(move_window("7", 4, 4, 0, 1072, false), false);
  windows = list_windows();
  ASSERT_TRUE(windows) << windows.error();
  EXPECT_EQ((*windows)[0], (ShellWindow{"3", "Gedit", "org.gnome.gedit.desktop", "notes", 40, 4, 31, 1272, 1045, 0}));
  EXPECT_EQ((*windows)[1].width, 300);

  EXPECT_EQ(activate_window("7"), true);
  EXPECT_EQ(activate_window("8"), false);
  // The monitor under the point, and the primary one for a point on none.
  EXPECT_EQ(work_area_at(100, 100), (Area{0, 27, 1920, 1053}));
  EXPECT_EQ(work_area_at(-5, 100), (Area{-1920, 0, 1920, 1080}));
  EXPECT_EQ(work_area_at(5000, 5000), (Area{0, 27, 1920, 1053}));
}

TEST_F(ExtensionOnTheBus, AnnouncesANewWindowOnceShownAndLeavesTheBusWhenSwitchedOff) {
  // A subscription of the test's own, on a connection with its own main context.
  quillmere::testing::WindowOpenedWatch watch(bus_.address());
  ASSERT_TRUE(watch.connected());

  send(R"({"open": {"seq": 12, "wm_class": "foot", "app_id": "foot.desktop", "title": "shell", "pid": 51, )"
       R"("x": 0, "y": 0, "width": 640, "height": 480, "type": 0}})");
  EXPECT_TRUE(eventually([&] { return !watch.seen().empty(); }));
  const auto seen = watch.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (WindowOpenedArgs{"12", "foot", "foot.desktop", "shell", 51, 0}));
  auto windows = list_windows();
  ASSERT_TRUE(windows) << windows.error();
  EXPECT_EQ(windows->back().id, "12");

  // Switched off, the bridge is gone from the bus; switched on again, it answers again.
  send(R"({"disable": true})");
  EXPECT_TRUE(eventually([] { return !bridge_status().available; }));
  EXPECT_FALSE(list_windows());
  send(R"({"enable": true})");
  EXPECT_TRUE(eventually([] { return bridge_status().available; }));
}

// Window tracking on GNOME: the shell refuses its own window list (as the stock shell does), so the
// windows and the active one come from the program's extension; without it the refusal is said.
TEST_F(ExtensionOnTheBus, GnomeTrackingFallsBackOnTheExtensionWhenTheShellRefuses) {
  EXPECT_TRUE(window_tracker::is_gnome_session());
  window_tracker::GnomeBackend backend;
  window_tracker::set_shell_bridge_source({});
  auto refused = backend.visible_windows();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("org.gnome.Shell.Introspect.GetWindows failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("App introspection not allowed"), std::string::npos) << refused.error();

  window_tracker::set_shell_bridge_source(&windows_for_tracking);
  EXPECT_EQ(backend.active_window().error(), "no focused window on the GNOME desktop");
  ASSERT_EQ(activate_window("7"), true);
  auto windows = backend.visible_windows();
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].title, "Save?") << "the focused window first";
  EXPECT_TRUE((*windows)[0].is_focused);
  EXPECT_EQ((*windows)[0].app_name, "gedit") << "the class when the shell knows no app";
  EXPECT_EQ((*windows)[1].id, 3u);
  EXPECT_EQ((*windows)[1].app_name, "org.gnome.gedit");
  EXPECT_FALSE((*windows)[1].is_focused);
  EXPECT_EQ((*windows)[1].geometry, (window_tracker::WindowGeometry{-1900, 30, 800, 600}));
  auto active = backend.active_window();
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->title, "Save?");
  ASSERT_EQ(activate_window("3"), true);
  EXPECT_EQ(backend.active_window()->title, "notes");

  // With the extension switched off, both refusals are said in words, never an empty list.
  send(R"({"disable": true})");
  ASSERT_TRUE(eventually([] { return !bridge_status().available; }));
  auto neither = backend.visible_windows();
  ASSERT_FALSE(neither);
  EXPECT_NE(neither.error().find("; the program's shell extension did not answer either: "), std::string::npos)
      << neither.error();
  EXPECT_FALSE(backend.active_window());
  window_tracker::set_shell_bridge_source({});
}

}  // namespace
}  // namespace quillmere::shell_tiling
