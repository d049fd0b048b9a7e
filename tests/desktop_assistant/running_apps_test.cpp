// The window tools on a real X server (Xvfb) with a small window manager (openbox), against test
// windows of a test application and a desktop entry in a test folder: the listing by class, the
// focus, the graceful close by exact class only, and the force close, which signals only
// processes of this machine and never this program or process 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <xcb/xcb.h>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "desktop_assistant/running_apps.h"
#include "desktop_assistant/sysinfo.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

template <class F>
bool eventually(F ready, int tries = 800) {
  for (int i = 0; i < tries; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ready();
}

bool wm_running() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  bool ok = false;
  if (!xcb_connection_has_error(c)) {
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (a && a->atom != XCB_ATOM_NONE) {
      xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      ok = p && xcb_get_property_value_length(p) == 4;
      std::free(p);
    }
    std::free(a);
  }
  xcb_disconnect(c);
  return ok;
}

class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    child_process::SpawnSpec x{.program = "Xvfb",
                               .args = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}};
    x.in = child_process::Stdio::Null;
    x.err = child_process::Stdio::Null;
    auto xvfb = child_process::spawn(x);
    ASSERT_TRUE(xvfb) << xvfb.error();
    xvfb_pid_ = xvfb->pid;
    std::string number;
    char ch;
    while (::read(xvfb->out.get(), &ch, 1) == 1 && ch != '\n') number += ch;
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    child_process::SpawnSpec wm{.program = "openbox", .args = {"--sm-disable"}};
    wm.extra_environment = {"DISPLAY=" + display_};
    wm.in = wm.out = wm.err = child_process::Stdio::Null;
    auto openbox = child_process::spawn(wm);
    ASSERT_TRUE(openbox) << openbox.error();
    wm_pid_ = openbox->pid;
    ASSERT_TRUE(eventually(wm_running, 800)) << "openbox did not come up";
    // The manager announces itself before it manages windows, and a window mapped meanwhile is
    // never managed: probe windows are opened until one shows in the client list.
    bool managed = false;
    for (int i = 0; i < 20 && !managed; ++i) managed = start_window({"probe", "Probe", "probe"}, 80);
    ASSERT_TRUE(managed) << "openbox manages no window";
    if (auto windows = x11::client_windows())
      for (const auto& w : *windows) x11::close_window(w.id);
    ASSERT_TRUE(eventually([] { auto w = x11::client_windows(); return w && w->empty(); }));
  }
  static void TearDownTestSuite() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (auto& t : reapers_) t.join();
    reapers_.clear();
    children_.clear();
    if (wm_pid_ > 0) child_process::stop_group(wm_pid_, std::chrono::milliseconds(1000));
    if (xvfb_pid_ > 0) child_process::stop_group(xvfb_pid_, std::chrono::milliseconds(1000));
    ::unsetenv("DISPLAY");
  }
  void SetUp() override {
    // The X server and its window manager are installed with the tests: a suite set-up that did
    // not bring them up fails every test rather than skipping it.
    ASSERT_FALSE(display_.empty()) << "the test X server did not start";
    ASSERT_GT(wm_pid_, 0) << "the window manager did not start";
    write_file(dir_.root() / "share/applications/org.test.TextEd.desktop",
               "[Desktop Entry]\nName=Text Editor\nExec=/usr/bin/texted %F\nStartupWMClass=TextEd\n");
  }
  void TearDown() override {
    // Windows a test left open end with it.
    if (auto windows = x11::client_windows())
      for (const auto& w : *windows) x11::close_window(w.id);
    eventually([] { auto w = x11::client_windows(); return w && w->empty(); }, 200);
  }
  static void open_window(std::vector<std::string> args) { ASSERT_TRUE(start_window(args, 800)) << args[2]; }
  // Opens a test window. Its process is this one's child, collected by a thread of the fixture as
  // soon as it ends, so an ended one leaves no /proc entry behind.
  static bool start_window(std::vector<std::string> args, int tries) {
    child_process::SpawnSpec plan{.program = QM_X_TEST_WINDOW, .args = args};
    plan.extra_environment = {"DISPLAY=" + display_};
    plan.in = plan.out = plan.err = child_process::Stdio::Null;
    auto child = child_process::spawn(plan);
    if (!child) return false;
    children_.push_back(child->pid);
    reapers_.emplace_back([pid = child->pid] { child_process::reap(pid); });
    const std::string title = args[2];
    return eventually(
        [&] {
          auto windows = x11::client_windows();
          return windows &&
                 std::any_of(windows->begin(), windows->end(), [&](const auto& w) { return w.title == title; });
        },
        tries);
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    if (auto windows = x11::client_windows())
      for (const auto& w : *windows) out.push_back(w.title);
    std::sort(out.begin(), out.end());
    return out;
  }

  quillmere::testing::TempDataDir dir_;
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.root() / "none").string()};
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_.root() / "share").string()};
  static inline std::string display_;
  static inline pid_t xvfb_pid_ = -1, wm_pid_ = -1;
  static inline std::vector<pid_t> children_;
  static inline std::vector<std::thread> reapers_;
};

TEST_F(Desktop, ListGroupsWindowsByClassWithTheirCatalogueEntry) {
  open_window({"TextEd", "TextEd", "Doc A"});
  open_window({"TextEd", "TextEd", "Doc B"});
  open_window({"texteditorx", "Other", "Other app"});
  auto listed = list_running_apps(json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["count"], 2);
  json by_class;
  for (const auto& app : (*listed)["apps"]) by_class[app["wm_class"].get<std::string>()] = app;
  EXPECT_EQ(by_class["texted"]["app_id"], "org.test.TextEd");
  EXPECT_EQ(by_class["texted"]["name"], "Text Editor");
  EXPECT_EQ(by_class["texted"]["windows"].size(), 2u);
  EXPECT_EQ(by_class["texteditorx"]["app_id"], nullptr);
  EXPECT_EQ(by_class["texteditorx"]["name"], "texteditorx");

  // Focus still finds a window by the beginning of its class.
  auto focused = focus_app({{"app", " TEXTEDITORX "}});
  ASSERT_TRUE(focused) << focused.error();
  EXPECT_EQ((*focused)["app"], "TEXTEDITORX");
  EXPECT_EQ((*focused)["window_count"], 1);
}

TEST_F(Desktop, GracefulCloseMatchesTheExactClassOnly) {
  open_window({"TextEd", "TextEd", "Doc A"});
  open_window({"TextEd", "TextEd", "Doc B"});
  open_window({"texteditorx", "Other", "Other app"});
  // A part of a class matches nothing for the close tools.
  EXPECT_EQ(close_app({{"app", "e"}}).error(), "No running application matches 'e' (use list_running_apps)");
  EXPECT_EQ(close_app_force({{"app", "text"}}).error(), "No running application matches 'text' (use list_running_apps)");
  auto closing = close_app({{"app", "Text Editor"}});
  ASSERT_TRUE(closing) << closing.error();
  EXPECT_EQ(*closing, (json{{"closing", true}, {"app", "Text Editor"}, {"window_count", 2}, {"method", "graceful"}}));
  EXPECT_TRUE(eventually([&] { return titles() == std::vector<std::string>{"Other app"}; })) << fmt::format("{}", titles().size());
}

TEST_F(Desktop, ForceCloseSignalsOnlyProcessesOfThisMachine) {
  open_window({"remote", "Remote", "Remote win", "--machine", "another-host.example"});
  open_window({"nopid", "NoPid", "No pid", "--no-pid"});
  open_window({"mine", "Mine", "Claims this program", "--pid", std::to_string(::getpid())});
  open_window({"init", "Init", "Claims init", "--pid", "1"});
  open_window({"stubborn", "Stubborn", "Stubborn", "--ignore-term"});
  for (const char* app : {"remote", "mine", "init"}) {
    EXPECT_TRUE(close_app_force({{"app", app}}).error().starts_with(fmt::format("The windows of '{}' belong to", app)))
        << app;
  }
  // The program's own windows are not closed gracefully either.
  EXPECT_EQ(close_app({{"app", "mine"}}).error(),
            "'mine' names only Quillmere's own windows — they are never closed by an agent.");
  EXPECT_EQ(close_app_force({{"app", "nopid"}}).error(),
            "The windows of 'nopid' advertise no process PID (_NET_WM_PID missing) — cannot force-close safely.");
  EXPECT_EQ(titles().size(), 5u);
  // SIGTERM is ignored, so SIGKILL follows the grace period.
  auto killed = close_app_force({{"app", "stubborn"}});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ((*killed)["closed"], true);
  EXPECT_EQ((*killed)["pids_signaled"].size(), 1u);
  EXPECT_TRUE(eventually([&] { return titles().size() == 4u; }));
}

TEST_F(Desktop, TheSystemReportListsTheDisplaysMonitor) {
  const json screens = screen_info();
  ASSERT_EQ(screens["available"], true) << screens.dump();
  ASSERT_EQ(screens["count"], 1);
  const json& m = screens["monitors"][0];
  EXPECT_EQ(m["width"], 1024);
  EXPECT_EQ(m["height"], 768);
  EXPECT_EQ(m["x"], 0);
  EXPECT_TRUE(m["name"].get<std::string>().find_first_not_of("0123456789") == std::string::npos);
}

TEST(WindowTools, RefuseWaylandAndAMissingDisplay) {
  const std::string refusal(x11::kWaylandRefusal);
  {
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(list_running_apps(json::object()).error(), refusal);
    EXPECT_EQ(focus_app({{"app", "x"}}).error(), refusal);
    EXPECT_EQ(close_app({{"app", "x"}}).error(), refusal);
    EXPECT_EQ(close_app_force({{"app", "x"}}).error(), refusal);
  }
  ScopedEnv no_display("DISPLAY", std::nullopt);
  EXPECT_EQ(list_running_apps(json::object()).error(), refusal);
  EXPECT_EQ(close_app(json::object()).error(), "Missing required parameter: app");
}

TEST(WindowTools, TargetClassesAndMatching) {
  const std::vector<DesktopApp> catalogue{
      {.id = "org.gnome.TextEditor", .name = "Text Editor", .exec = "/usr/bin/gnome-text-editor %U",
       .startup_wm_class = "Gnome-text-editor"}};
  EXPECT_EQ(resolve_target_classes(" Text Editor ", catalogue),
            (std::vector<std::string>{"text editor", "gnome-text-editor", "org.gnome.texteditor"}));
  const std::vector<x11::X11Window> windows{{.id = 1, .class_name = "gnome-text-editor"},
                                            {.id = 2, .class_name = "gedit"},
                                            {.id = 3, .class_name = ""}};
  EXPECT_EQ(windows_matching(windows, {"ged"}, "ged", true).size(), 1u);
  EXPECT_TRUE(windows_matching(windows, {"ged"}, "ged", false).empty());
  EXPECT_EQ(windows_matching(windows, {""}, "", true).size(), 0u);
  EXPECT_EQ(catalog_app_for_class(catalogue, "GNOME-TEXT-EDITOR"), &catalogue[0]);
}

}  // namespace
}  // namespace quillmere::desktop_assistant
