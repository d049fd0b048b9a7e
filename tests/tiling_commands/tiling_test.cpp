// The tiling commands against stand-ins of the tiling bridge and of the shell's extension manager
// on a private session bus, with the gaps from a gsettings of the test's own: the rectangles each
// window is moved to, what is left alone, the answers without a bridge, and the extension's phases.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process/spawn.h"
#include "shell_tiling/extension.h"
#include "shell_tiling/windows.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"
#include "tiling_commands/supervisor.h"
#include "tiling_commands/tiling.h"

namespace quillmere::tiling_commands {
namespace {

using quillmere::testing::read_pipe_line;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

class Tiling : public ::testing::Test {
 protected:
  Tiling() {
    // gsettings gives an inner gap of 8 and nothing for the outer one (which stays 4).
    const auto gsettings = dir_.path() / "bin/gsettings";
    write_file(gsettings, "#!/bin/sh\n[ \"$3\" = inner-gaps ] && echo 'uint32 8'\nexit 0\n");
    ::chmod(gsettings.c_str(), 0755);
    std::filesystem::create_directories(dir_.path() / "home");
  }
  ~Tiling() override {
    for (pid_t pid : pids_) child_process::stop_group(pid, std::chrono::milliseconds(500));
  }
  // Starts a stand-in; its standard output stays open for the moves it prints.
  int start(const char* program, std::vector<std::string> args) {
    child_process::SpawnSpec launch;
    launch.program = program;
    launch.args = std::move(args);
    launch.extra_environment = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
    launch.in = launch.err = child_process::Stdio::Null;
    auto child = child_process::spawn(launch);
    EXPECT_TRUE(child) << child.error();
    if (!child) return -1;
    pids_.push_back(child->pid);
    const int fd = child->out.release();
    EXPECT_EQ(read_pipe_line(fd), "ready");
    return fd;
  }
  int start_bridge(std::uint32_t hub_pid) { return start(QM_BRIDGE_STANDIN, {"0.6.0", std::to_string(hub_pid)}); }
  void install_extension_folder() {
    std::filesystem::create_directories(dir_.path() / "home/.local/share/gnome-shell/extensions" /
                                        shell_tiling::kExtensionUuid);
  }
  static std::vector<std::string> lines(int fd, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(read_pipe_line(fd));
    return out;
  }
  const std::uint32_t me_ = static_cast<std::uint32_t>(::getpid());
  quillmere::testing::TempDir dir_;
  quillmere::testing::PrivateSessionBus bus_{dir_.path()};
  ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")};
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  std::vector<pid_t> pids_;
};

TEST_F(Tiling, ApplyDefaultMovesChildrenAndTiledExternalsThenTheHub) {
  const int moves = start_bridge(me_);
  shell_tiling::replace_tiled_externals({});
  shell_tiling::register_tiled_external("3");
  shell_tiling::register_tiled_external("99");  // no longer listed by the bridge
  auto result = tiling_apply_default("third-left", true, me_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->moved, 5u);
  EXPECT_EQ(result->details, (std::vector<std::string>{"Quillmere \u2014 Files: tiled 2/3",
                                                       "Quillmere \u2014 Editor: tiled 2/3",
                                                       "Quillmere \u2014 Odd: tiled 2/3",
                                                       "external (Gedit) \u2014 tiled 2/3", "hub: tiled 1/3 left"}));
  // Work area 0,27 1920x1053 with gaps 8 (inner) and 4 (outer): the hub left, the rest beside it.
  EXPECT_EQ(lines(moves, 5), (std::vector<std::string>{
                                 "move 12 638 31 1278 1045 true", "move 5 638 31 1278 1045 true",
                                 "move abc 638 31 1278 1045 true", "move 3 638 31 1278 1045 true",
                                 "move 1 4 31 626 1045 true"}));
  EXPECT_EQ(shell_tiling::tiled_externals(), std::vector<std::string>{"3"});
  EXPECT_EQ(to_json(*result)["bridge"]["detail"], "linked");

  auto right = tiling_apply_default("third-right", false, me_);
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(lines(moves, 5).back(), "move 1 1290 31 626 1045 false");

  auto bad = tiling_apply_default("left", true, me_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown hub side: left");
  shell_tiling::replace_tiled_externals({});
}

TEST_F(Tiling, TileSpawnedTakesTheNewestOwnWindowOntoTheSideAwayFromTheHub) {
  const int moves = start_bridge(me_);
  auto result = tiling_tile_spawned("files", me_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->moved, 1u);
  EXPECT_EQ(result->details, std::vector<std::string>{"files: tiled 2/3 (spawn)"});
  // The hub sits right, so the newest child ("12"; "abc" counts as 0) goes left.
  EXPECT_EQ(read_pipe_line(moves), "move 12 4 31 1278 1045 false");
}

TEST_F(Tiling, WithoutABridgeNothingMovesAndTheAnswerSaysSo) {
  for (auto* run : {+[](std::uint32_t pid) { return tiling_apply_default("third-left", true, pid); },
                    +[](std::uint32_t pid) { return tiling_tile_spawned("x", pid); }}) {
    auto result = run(me_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->bridge.available);
    EXPECT_EQ(result->moved, 0u);
    EXPECT_EQ(result->details,
              std::vector<std::string>{"the tiling bridge is absent \u2014 the resize-only fallback applies"});
  }
}

TEST_F(Tiling, AHubTheBridgeNeverListsIsAnError) {
  start_bridge(me_ + 1);
  auto result = tiling_apply_default("third-left", true, me_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the hub is not visible to the bridge (pid+title match)");
}

TEST_F(Tiling, ExtensionPhases) {
  // No bridge and no extension manager: unavailable, in the bus's words.
  auto state = tiling_extension_state();
  EXPECT_EQ(state.phase, "unavailable");
  EXPECT_TRUE(state.detail.starts_with("GetExtensionInfo failed: ")) << state.detail;

  start(QM_EXTENSIONS_STANDIN, {"unknown"});
  state = tiling_extension_state();
  EXPECT_EQ(state.phase, "missing");
  EXPECT_EQ(state.detail, "the extension is not installed \u2014 run the ensure script and log out once");
  install_extension_folder();
  state = tiling_extension_state();
  EXPECT_EQ(state.phase, "missing");
  EXPECT_EQ(state.detail, "the extension is on disk but this session never scanned it \u2014 log out once");
  EXPECT_FALSE(state.error);
}

TEST_F(Tiling, ExtensionInstalledDisabledEnabledAndLinked) {
  install_extension_folder();
  start(QM_EXTENSIONS_STANDIN, {"disabled"});
  auto state = tiling_extension_state();
  EXPECT_EQ(state.phase, "disabled");
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(state.error) << "an empty error is none";
  EXPECT_EQ(to_json(state)["error"], nullptr);
  auto switched = tiling_extension_set_enabled(true);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->phase, "disabled");

  auto info = shell_tiling::extension_info();
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->known);
  EXPECT_EQ(info->detail, "/ext/quillmere-tiling");
  EXPECT_EQ(info->state, shell_tiling::ExtensionState::Disabled);

  start_bridge(me_);
  state = tiling_extension_state();
  EXPECT_EQ(state.phase, "linked");
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.detail, "linked \u2014 Quillmere Tiling Bridge v0.6.0");
}

TEST_F(Tiling, ExtensionEnabledButSilentAndARefusingShell) {
  install_extension_folder();
  start(QM_EXTENSIONS_STANDIN, {"enabled-state"});
  auto state = tiling_extension_state();
  EXPECT_EQ(state.phase, "unavailable");
  EXPECT_FALSE(state.enabled) << "an \"enabled\" of another type counts as missing";
  EXPECT_EQ(state.error, "bridge crashed");
  EXPECT_EQ(state.detail, "the extension is enabled but the bridge does not answer");
}

TEST_F(Tiling, ARefusingShellIsTheSwitchsError) {
  start(QM_EXTENSIONS_STANDIN, {"refuse"});
  auto switched = tiling_extension_set_enabled(false);
  ASSERT_FALSE(switched);
  EXPECT_TRUE(switched.error().starts_with("DisableExtension failed: ")) << switched.error();
  EXPECT_NE(switched.error().find("refused"), std::string::npos);
}

// Switching on an extension that is not on disk installs the bundled one first; with no shell to
// say which format it loads, nothing is written and the switch fails in words.
TEST_F(Tiling, SwitchingOnAMissingExtensionInstallsItForTheRunningShell) {
  start(QM_EXTENSIONS_STANDIN, {"unknown"});
  auto switched = tiling_extension_set_enabled(true);
  ASSERT_FALSE(switched);
  EXPECT_TRUE(switched.error().starts_with("the desktop shell does not answer: ")) << switched.error();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "home/.local/share/gnome-shell/extensions" /
                                       shell_tiling::kExtensionUuid));
}

// Has the stand-in bridge announce a window.
void announce(const char* method, GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.quillmere.ShellTiling", "/org/quillmere/ShellTiling",
                                                "org.quillmere.ShellTiling", method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << error->message;
  g_variant_unref(reply);
  g_object_unref(bus);
}

TEST_F(Tiling, SupervisorTilesNewExternalWindowsOnlyAndReassertsThenGivesUp) {
  quillmere::testing::TempDataDir data;
  ScopedEnv data_dir("QUILLMERE_DATA_DIR", data.data().string());
  const int moves = start_bridge(me_);
  shell_tiling::replace_tiled_externals({});
  set_onboarding_wizard_active(false);
  spawn_tiling_supervisor();
  // A window announced before the supervisor listens is not its to tile: wait for it to listen.
  for (int i = 0; i < 600 && !tiling_supervisor_armed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(tiling_supervisor_armed()) << "the supervisor never armed";
  // Not targets: a dialog, a window of this process, a mail compose window, an undecodable signal.
  announce("EmitWindowOpened", g_variant_new("(ssssui)", "2", "Gedit", "gedit", "Save?", 40u, 3));
  announce("EmitWindowOpened", g_variant_new("(ssssui)", "12", "quillmere", "", "Quillmere \u2014 Files", me_, 0));
  announce("EmitWindowOpened", g_variant_new("(ssssui)", "8", "thunderbird", "", "Write: (no subject)", 40u, 0));
  announce("EmitMalformed", nullptr);
  // A target, which the stand-in keeps listing elsewhere: one animated move, three re-asserts.
  announce("EmitWindowOpened", g_variant_new("(ssssui)", "3", "Gedit", "gedit", "notes", 40u, 0));
  EXPECT_EQ(lines(moves, 4), (std::vector<std::string>{
                                 "move 3 4 31 1278 1045 true", "move 3 4 31 1278 1045 false",
                                 "move 3 4 31 1278 1045 false", "move 3 4 31 1278 1045 false"}));
  // Joining the supervisor lets it finish the window in hand first.

  stop_tiling_supervisor();
  EXPECT_EQ(shell_tiling::tiled_externals(), std::vector<std::string>{"3"}) << "registered all the same";

  // While the wizard shows, nothing is tiled; once it is done, windows are tiled again.
  set_onboarding_wizard_active(true);
  handle_window_opened({"20", "Foot", "foot", "shell", 40, 0}, me_);
  set_onboarding_wizard_active(false);
  handle_window_opened({"21", "Foot", "foot", "shell", 40, 0}, me_);
  EXPECT_EQ(read_pipe_line(moves), "move 21 4 31 1278 1045 true") << "window 20 was left alone";
  shell_tiling::replace_tiled_externals({});
}

TEST_F(Tiling, BootPlacementPutsTheHubRightAndReassertsWhileItIsElsewhere) {
  const int moves = start_bridge(me_);
  ASSERT_TRUE(boot_tile_hub(me_));
  // The stand-in keeps the hub where it was: one move and six re-asserts, all to the right third.
  EXPECT_EQ(lines(moves, 7), std::vector<std::string>(7, "move 1 1290 31 626 1045 false"));
  auto lost = boot_tile_hub(me_ + 1);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "the hub is not visible to the bridge (pid+title match)");
}

TEST(SupervisorRules, TargetsAndPermission) {
  const std::uint32_t me = 41;
  struct Case {
    const char* wm_class;
    const char* title;
    std::uint32_t pid;
    std::int32_t type;
    bool target;
  };
  const Case cases[] = {
      {"Gedit", "notes", 40, 0, true},
      {"Gedit", "notes", me, 0, false},                            // this program's own
      {"QuillMere", "Quillmere", 40, 0, false},                    // another instance's hub
      {"quillmere-notes", "Quillmere notes", 40, 0, true},         // the word alone is not enough
      {"quillmere", "Quillmere \u2014 Editor", 40, 0, false},
      {"thunderbird", "Write: hello", 40, 0, false},
      {"thunderbird", "Draft \u2014 Thunderbird \u2014 Write", 40, 0, false},
      {"Gedit", "Save?", 40, 3, false},                            // a dialog stays where it is
      {"Gedit", "tip", 40, 11, false},
      {"Gedit", "menu", 40, 10, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_supervisor_target(c.wm_class, c.title, c.pid, c.type, me), c.target) << c.title;
  EXPECT_TRUE(supervisor_may_tile(false, true));
  EXPECT_FALSE(supervisor_may_tile(true, true));
  EXPECT_FALSE(supervisor_may_tile(false, false));
}

TEST(Gaps, GsettingsAnswers) {
  struct Case {
    const char* output;
    std::optional<std::uint32_t> gap;
  };
  const Case cases[] = {{"uint32 8\n", 8},      {"8", 8},           {"uint32 uint32 6", 6}, {"", std::nullopt},
                        {"-1", std::nullopt}, {"4294967296", std::nullopt}, {"8 px", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(shell_tiling::parse_gap(c.output), c.gap) << c.output;
  ScopedEnv no_gsettings("PATH", "/nonexistent");
  EXPECT_EQ(shell_tiling::read_gap_settings(), (tiling_geometry::GapSettings{4, 4}));
}

TEST(ExtensionState, FoldedFromTheShellsNumber) {
  using shell_tiling::ExtensionState;
  EXPECT_EQ(shell_tiling::extension_state_from_raw(1.0), ExtensionState::Enabled);
  EXPECT_EQ(shell_tiling::extension_state_from_raw(1.9), ExtensionState::Enabled);
  EXPECT_EQ(shell_tiling::extension_state_from_raw(2.5), ExtensionState::Disabled);
  for (double raw : {0.0, 3.0, 6.0, 99.0, -1.0, std::nan("")})
    EXPECT_EQ(shell_tiling::extension_state_from_raw(raw), ExtensionState::Other) << raw;
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(shell_tiling::extension_dir().empty());
}

}  // namespace
}  // namespace quillmere::tiling_commands
