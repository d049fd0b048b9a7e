// The tiling bridge's client against a stand-in bridge on a private session bus: every member's
// arguments and replies, the status with the shipped, another and no version, a bridge that never
// answers, and no bridge at all; the window tests and the list of tiled windows.
#include <gtest/gtest.h>

#include "child_process/spawn.h"
#include "shell_tiling/bridge.h"
#include "shell_tiling/windows.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"

namespace quillmere::shell_tiling {
namespace {

class Bridge : public ::testing::Test {
 protected:
  // Starts the stand-in reporting `version`; waits until it owns the bridge's name.
  void start_bridge(const std::string& version) {
    child_process::SpawnSpec launch;
    launch.program = QM_BRIDGE_STANDIN;
    launch.args = {version};
    launch.extra_environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    launch.in = launch.err = child_process::Stdio::Null;
    auto child = child_process::spawn(launch);
    ASSERT_TRUE(child) << child.error();
    pid_ = child->pid;
    ASSERT_EQ(quillmere::testing::read_pipe_line(child->out.get()), "ready");
  }
  void TearDown() override {
    if (pid_ > 0) child_process::stop_group(pid_, std::chrono::milliseconds(500));
  }
  quillmere::testing::TempDir dir_;
  quillmere::testing::PrivateSessionBus bus_{dir_.path()};
  pid_t pid_ = -1;
};

TEST_F(Bridge, MembersCarryTheirArgumentsAndReplies) {
  start_bridge("0.6.0");
  auto windows = list_windows();
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 3u);
  EXPECT_EQ((*windows)[0], (ShellWindow{"3", "Gedit", "org.gnome.gedit", "notes", 40, -1900, 30, 800, 600, 0}));
  EXPECT_EQ((*windows)[1].title, "Quillmere");
  EXPECT_EQ(to_json((*windows)[2]).dump(),
            R"({"id":"2","wm_class":"Gedit","app_id":"org.gnome.gedit","title":"Save?","pid":40,"x":10,"y":10,)"
            R"("width":300,"height":120,"window_type":3})");

  EXPECT_EQ(work_area_at(100, 100), (Area{0, 27, 1920, 1053}));
  EXPECT_EQ(work_area_at(-5, 100), (Area{-1920, 0, 1920, 1080}));
  EXPECT_EQ(move_window("3", 4, 4, 628, 1072, true), true);
  EXPECT_EQ(move_window("9", 4, 4, 628, 1072, false), false);
  EXPECT_EQ(activate_window("2"), true);
  EXPECT_EQ(activate_window("3"), false);
  auto refused = activate_window("bad");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("no window bad"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("org.quillmere.ShellTiling.Error.NoWindow"), std::string::npos) << refused.error();
}

TEST_F(Bridge, StatusLinkedWhateverTheVersionAbsentWithoutABridge) {
  BridgeStatus none = bridge_status();
  EXPECT_FALSE(none.available);
  EXPECT_FALSE(none.version);
  EXPECT_TRUE(none.detail.starts_with("absent: ")) << none.detail;
  auto listed = list_windows();
  EXPECT_FALSE(listed) << "no bridge is an error, not an empty desktop";
  EXPECT_EQ(to_json(none)["version"], nullptr);

  start_bridge("0.5.0");
  EXPECT_EQ(bridge_status(), (BridgeStatus{true, "0.5.0", "linked"}));
  EXPECT_EQ(to_json(bridge_status()).dump(), R"({"available":true,"version":"0.5.0","detail":"linked"})");
}

TEST_F(Bridge, ABridgeThatNeverAnswersTimesOut) {
  start_bridge("hang");
  const auto start = std::chrono::steady_clock::now();
  BridgeStatus status = bridge_status();
  EXPECT_FALSE(status.available);
  EXPECT_TRUE(status.detail.starts_with("absent: ")) << status.detail;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(NoSessionBus, IsAnErrorInWords) {
  quillmere::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-bus");
  auto listed = list_windows();
  ASSERT_FALSE(listed);
  EXPECT_FALSE(listed.error().empty());
  EXPECT_FALSE(bridge_status().available);
}

TEST(WindowOpened, DecodesOnlyTheSignalsShape) {
  GVariant* good = g_variant_ref_sink(g_variant_new("(ssssui)", "7", "Foot", "foot", "shell", 12u, 0));
  EXPECT_EQ(window_opened_args(good), (WindowOpenedArgs{"7", "Foot", "foot", "shell", 12, 0}));
  g_variant_unref(good);
  GVariant* short_body = g_variant_ref_sink(g_variant_new("(ssssu)", "7", "a", "b", "c", 1u));
  GVariant* string_pid = g_variant_ref_sink(g_variant_new("(sssssi)", "7", "a", "b", "c", "x", 0));
  for (GVariant* bad : {short_body, string_pid}) {
    auto args = window_opened_args(bad);
    ASSERT_FALSE(args);
    EXPECT_TRUE(args.error().ends_with("instead of (ssssui)")) << args.error();
    g_variant_unref(bad);
  }
  EXPECT_FALSE(window_opened_args(nullptr));
}

TEST(WindowTests, HubChildrenAndTileableTypes) {
  const std::uint32_t me = 41;
  auto w = [](std::string title, std::uint32_t pid) { return ShellWindow{"1", "", "", std::move(title), pid}; };
  EXPECT_TRUE(is_hub_window(w("Quillmere", me), me));
  EXPECT_FALSE(is_hub_window(w("Quillmere ", me), me));
  EXPECT_FALSE(is_hub_window(w("Quillmere \u2014 Editor", me), me));
  EXPECT_FALSE(is_hub_window(w("Quillmere", me + 1), me));
  EXPECT_TRUE(is_child_window(w("Quillmere \u2014 Editor", me), me));
  EXPECT_FALSE(is_child_window(w("Quillmere \u2014 BindingOverlay:binding-overlay-3", me), me));
  EXPECT_FALSE(is_child_window(w("Quillmere \u2014 Editor", me + 1), me));
  EXPECT_FALSE(is_child_window(w("Quillmere", me), me));
  // Only normal windows are tiled: dialogs (3, 4), docks, toolbars, menus, tooltips and the rest
  // keep their place.
  for (int type = 0; type <= 15; ++type) EXPECT_EQ(is_tileable_window(type), type == 0) << type;
}

TEST(TiledExternals, EachIdOnceInFirstOrder) {
  register_tiled_external("5");
  register_tiled_external("3");
  register_tiled_external("5");
  EXPECT_EQ(tiled_externals(), (std::vector<std::string>{"5", "3"}));
  replace_tiled_externals({"3"});
  EXPECT_EQ(tiled_externals(), std::vector<std::string>{"3"});
  replace_tiled_externals({});
}

}  // namespace
}  // namespace quillmere::shell_tiling
