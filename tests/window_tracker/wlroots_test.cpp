// The wlroots back end: the toplevels' records turned into the active window and the visible set
// (pure), and the whole query against a real headless sway run as an unprivileged user with its
// own runtime folder, with windows of a small Wayland test application.
#include "window_tracker/wlroots.h"
#include "window_tracker/wlroots_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "child_process/spawn.h"
#include "support/sway_desktop.h"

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

// A real headless sway whose compositor offers the foreign-toplevel manager.
class RealSway : public quillmere::testing::SwayDesktop {
 protected:
  void SetUp() override {
    SwayDesktop::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([] { return is_wlroots_session(); }));
  }
  // The session's connection goes with this sway.
  void TearDown() override {
    wlroots_session::stop();
    SwayDesktop::TearDown();
  }
  static std::vector<std::string> titles(const std::vector<VisibleWindow>& windows) {
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w.title);
    return out;
  }
};

TEST_F(RealSway, ReadsTheToplevelsTheCompositorKnows) {
  WlrootsBackend backend;
  auto none = backend.visible_windows();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(backend.active_window().error(), "no activated toplevel");

  // The second window is opened only once the first is listed: two clients started together may
  // map in either order on a loaded machine, and the one mapped last takes the focus.
  open_window("notes.txt - Editor", "Org.Test.Editor");
  std::vector<VisibleWindow> visible;
  ASSERT_TRUE(eventually([&] {
    auto listed = backend.visible_windows();
    return listed && listed->size() == 1;
  })) << "the first window was never listed";
  const pid_t second = open_window("Terminal", "foot");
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

// A page that bound a chat to a window keeps naming that window while others open and close.
TEST_F(RealSway, AWindowKeepsItsIdWhileOthersOpenAndClose) {
  WlrootsBackend backend;
  auto id_of = [&](const std::string& title) -> std::optional<std::uint64_t> {
    auto listed = backend.visible_windows();
    if (!listed) return std::nullopt;
    for (const auto& w : *listed)
      if (w.title == title) return w.id;
    return std::nullopt;
  };
  open_window("First", "first");
  std::optional<std::uint64_t> first;
  ASSERT_TRUE(eventually([&] { return (first = id_of("First")).has_value(); }));
  const pid_t second = open_window("Second", "second");
  std::optional<std::uint64_t> second_id;
  ASSERT_TRUE(eventually([&] { return (second_id = id_of("Second")).has_value(); }));
  EXPECT_EQ(id_of("First"), first) << "a newer window took nothing from it";
  EXPECT_NE(second_id, first);
  open_window("Third", "third");
  ASSERT_TRUE(eventually([&] { return id_of("Third").has_value(); }));
  child_process::stop_group(second, std::chrono::milliseconds(500));
  ASSERT_TRUE(eventually([&] { return !id_of("Second").has_value(); }));
  EXPECT_EQ(id_of("First"), first) << "nor did a closed one";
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
