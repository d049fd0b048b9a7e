// The wlroots back end: the toplevels' records turned into the active window and the visible set
// (pure), and the whole query against a real headless sway run as an unprivileged user with its
// own runtime folder, with windows of a small Wayland test application.
#include "window_tracker/wlroots.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "child_process/spawn.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"

namespace quillmere::window_tracker {
namespace {

using quillmere::testing::ScopedEnv;

template <class F>
bool eventually(F ready, int tries = 400) {
  for (int i = 0; i < tries; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ready();
}

std::string states_bytes(std::initializer_list<std::uint32_t> states) {
  std::string bytes;
  for (std::uint32_t s : states) bytes.append(reinterpret_cast<const char*>(&s), 4);
  return bytes;
}

TEST(WlrootsRecords, StatesAreWholeFourByteNumbers) {
  EXPECT_EQ(decode_states(states_bytes({2, 1})), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(decode_states(states_bytes({3}) + "xy"), std::vector<std::uint32_t>{3}) << "6 bytes give one state";
  EXPECT_TRUE(decode_states("").empty());
}

TEST(WlrootsRecords, ActiveAndVisibleFromTheToplevels) {
  WlSnapshot s;
  s.output_names = {{30, "HEADLESS-1"}, {31, std::nullopt}};
  s.toplevels = {
      {10, {"notes.txt - Editor", "", {}, 30, true}},
      {11, {"Mail", "Thunder", {2}, 31, true}},
      {12, {"hidden", "Foot", {1, 2}, std::nullopt, true}},
      {13, {"second focus", "foot", {2}, 30, true}},
      {14, {"not yet told", "x", {}, std::nullopt, false}},
  };
  s.order = {12, 10, 11, 13, 14};
  // The first activated in announcement order, minimized or not.
  auto active = drain_active(s);
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->title, "hidden");
  EXPECT_EQ(active->app_name, "foot");

  const auto visible = drain_visible(s);
  std::vector<std::uint64_t> ids;
  for (const auto& w : visible) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{11, 13, 10, 14})) << "the focused first, then oldest first; no minimized";
  EXPECT_EQ(visible[0].app_name, "thunder");
  EXPECT_EQ(visible[0].monitor, "<output 31>") << "an output whose name never came";
  EXPECT_EQ(visible[1].monitor, "HEADLESS-1");
  EXPECT_EQ(visible[2].app_name, "unknown");
  EXPECT_FALSE(visible[3].monitor) << "never entered an output";
  EXPECT_FALSE(visible[2].geometry);

  s.toplevels[11].states = {};
  s.toplevels[12].states = {};
  s.toplevels[13].states = {0, 3};
  EXPECT_EQ(drain_active(s).error(), "no activated toplevel");
}

// sway with one headless output, as the user nobody when the tests run as root (sway refuses
// root); its Wayland socket is this process's display while the object lives.
class RealSway : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto runtime = dir_.path() / "run";
    std::filesystem::create_directories(runtime);
    quillmere::testing::write_file(dir_.path() / "config", "output * bg #000000 solid_color\n");
    child_process::SpawnSpec launch;
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
      ::chmod(dir_.path().c_str(), 0755);
      launch.program = "setpriv";
      launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", (dir_.path() / "config").string()};
    } else {
      launch.program = "sway";
      launch.args = {"-c", (dir_.path() / "config").string()};
    }
    ::chmod(runtime.c_str(), 0700);
    launch.environment = child_process::EnvironmentBase::Empty;
    launch.extra_environment = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.string(), "WLR_BACKENDS=headless",
                                "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "HOME=" + dir_.path().string()};
    launch.in = launch.out = launch.err = child_process::Stdio::Null;
    auto sway = child_process::spawn(launch);
    ASSERT_TRUE(sway) << sway.error();
    sway_pid_ = sway->pid;
    std::string socket;
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      for (std::filesystem::directory_iterator it(runtime, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket = name;
      }
      return !socket.empty();
    })) << "sway made no Wayland socket";
    runtime_env_.emplace("XDG_RUNTIME_DIR", runtime.string());
    display_env_.emplace("WAYLAND_DISPLAY", socket);
    extra_ = {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=" + socket};
    ASSERT_TRUE(eventually([] { return is_wlroots_session(); }));
  }
  void TearDown() override {
    for (pid_t pid : windows_) child_process::stop_group(pid, std::chrono::milliseconds(500));
    if (sway_pid_ > 0) child_process::stop_group(sway_pid_, std::chrono::milliseconds(1000));
  }
  pid_t open_window(const std::string& title, const std::string& app_id) {
    child_process::SpawnSpec plan{.program = QM_WL_TEST_WINDOW, .args = {title, app_id}};
    plan.extra_environment = extra_;
    plan.in = plan.err = child_process::Stdio::Null;
    auto child = child_process::spawn(plan);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return -1;
    windows_.push_back(child->pid);
    EXPECT_EQ(quillmere::testing::read_pipe_line(child->out.get()), "mapped") << title;
    return child->pid;
  }
  static std::vector<std::string> titles(const std::vector<VisibleWindow>& windows) {
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w.title);
    return out;
  }

  quillmere::testing::TempDir dir_;
  pid_t sway_pid_ = -1;
  std::vector<pid_t> windows_;
  std::optional<ScopedEnv> runtime_env_, display_env_;
  std::vector<std::string> extra_;
};

TEST_F(RealSway, ReadsTheToplevelsTheCompositorKnows) {
  WlrootsBackend backend;
  auto none = backend.visible_windows();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(backend.active_window().error(), "no activated toplevel");

  open_window("notes.txt - Editor", "Org.Test.Editor");
  const pid_t second = open_window("Terminal", "foot");
  std::vector<VisibleWindow> visible;
  ASSERT_TRUE(eventually([&] {
    auto listed = backend.visible_windows();
    if (listed) visible = *listed;
    return listed && visible.size() == 2 && visible[0].is_focused && visible[0].monitor && visible[1].monitor;
  })) << "windows listed: " << visible.size();
  // The newest window has the focus and comes first.
  EXPECT_EQ(titles(visible), (std::vector<std::string>{"Terminal", "notes.txt - Editor"}));
  EXPECT_EQ(visible[1].app_name, "org.test.editor");
  EXPECT_FALSE(visible[1].is_focused);
  ASSERT_TRUE(visible[0].monitor);
  EXPECT_TRUE(*visible[0].monitor == "HEADLESS-1" || visible[0].monitor->starts_with("<output ")) << *visible[0].monitor;
  EXPECT_NE(visible[0].id, visible[1].id);
  auto active = backend.active_window();
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->title, "Terminal");
  EXPECT_EQ(active->app_name, "foot");

  // A closed window is gone, and the focus goes back to the other.
  child_process::stop_group(second, std::chrono::milliseconds(500));
  ASSERT_TRUE(eventually([&] {
    auto listed = backend.visible_windows();
    return listed && titles(*listed) == std::vector<std::string>{"notes.txt - Editor"} && (*listed)[0].is_focused;
  }));
  EXPECT_EQ(backend.active_window()->title, "notes.txt - Editor");
}

TEST(WlrootsSession, ACompositorThatNeverAnswersFailsTheQuery) {
  quillmere::testing::TempDir dir;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir.path() / "wayland-silent").string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  ScopedEnv display("WAYLAND_DISPLAY", "wayland-silent");
  // Connections are accepted (by the kernel's backlog) and never answered.
  auto listed = WlrootsBackend().visible_windows();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "wayland roundtrip: the compositor did not answer within 5 seconds");
  EXPECT_FALSE(is_wlroots_session());
  ::close(listener);
}

TEST(WlrootsSession, NoDisplayIsNoSessionAndAnErrorInWords) {
  quillmere::testing::TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  ScopedEnv display("WAYLAND_DISPLAY", "wayland-none");
  EXPECT_FALSE(is_wlroots_session());
  auto listed = WlrootsBackend().visible_windows();
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with("wayland connect failed: ")) << listed.error();
}

}  // namespace
}  // namespace quillmere::window_tracker
