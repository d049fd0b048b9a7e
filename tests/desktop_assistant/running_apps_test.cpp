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

#include <fmt/format.h>

#include "desktop_assistant/running_apps.h"
#include "desktop_assistant/sysinfo.h"
#include "support/temp_dir.h"
#include "support/x_desktop.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

using quillmere::testing::eventually;

// The shared X desktop (its openbox start is made again when the manager never takes the display),
// at this suite's screen size, with a desktop entry of a test folder.
class Desktop : public quillmere::testing::XDesktop {
 protected:
  static void SetUpTestSuite() { start("1024x768x24"); }
  void SetUp() override {
    XDesktop::SetUp();
    write_file(dir_.root() / "share/applications/org.test.TextEd.desktop",
               "[Desktop Entry]\nName=Text Editor\nExec=/usr/bin/texted %F\nStartupWMClass=TextEd\n");
  }
  void TearDown() override {
    // Windows a test left open end with it: closed as the tools close them (a window that ignores
    // SIGTERM too), then the fixture's own.
    if (auto windows = x11::client_windows())
      for (const auto& w : *windows) x11::close_window(w.id);
    eventually([] { auto w = x11::client_windows(); return w && w->empty(); }, 200);
    XDesktop::TearDown();
  }
  static void open_window(std::vector<std::string> args) {
    auto window = open_window_raw(args);
    ASSERT_TRUE(window && eventually([&] { return listed(*window); }, 800)) << args[2];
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

// Two catalogue entries share a display name, and a third is named like the listed entry's id:
// the window the listing shows under an entry is closed by each name the listing gave it.
TEST_F(Desktop, AListedApplicationClosesByEachNameTheListingGaveIt) {
  write_file(dir_.root() / "share/applications/a.other.Road.desktop",
             "[Desktop Entry]\nName=Road App\nExec=/usr/bin/otherroad\nStartupWMClass=OtherRoad\n");
  write_file(dir_.root() / "share/applications/qm-road-app.desktop",
             "[Desktop Entry]\nName=Road App\nExec=/usr/bin/roadapp-bin\nStartupWMClass=roadapp\n");
  write_file(dir_.root() / "share/applications/b.named.like.an.id.desktop",
             "[Desktop Entry]\nName=qm-road-app\nExec=/usr/bin/namedlikeid\n");
  for (const char* field : {"name", "app_id", "wm_class"}) {
    SCOPED_TRACE(field);
    open_window({"roadapp", "RoadApp", "Road window"});
    auto listed = list_running_apps(json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ((*listed)["apps"].size(), 1u) << listed->dump();
    const json& app = (*listed)["apps"][0];
    ASSERT_EQ(app["app_id"], "qm-road-app") << app.dump();
    ASSERT_EQ(app["name"], "Road App") << app.dump();
    const std::string target = app[field].get<std::string>();
    auto closing = close_app({{"app", target}});
    ASSERT_TRUE(closing) << closing.error();
    EXPECT_EQ((*closing)["window_count"], 1);
    EXPECT_TRUE(eventually([&] { return titles().empty(); })) << fmt::format("{}", titles().size());
  }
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

// A target names every entry whose id or display name it is, not only the first in catalogue
// order: the classes of each are matched.
TEST(WindowTools, TargetClassesGatherEveryEntryTheTargetNames) {
  const std::vector<DesktopApp> catalogue{
      {.id = "org.one.Files", .name = "Files", .exec = "/usr/bin/one-files", .startup_wm_class = "OneFiles"},
      {.id = "org.two.Files", .name = "Files", .exec = "two-files %U"},
      {.id = "viewer", .name = "Pictures", .exec = "/opt/viewer/bin/viewer-bin"},
      {.id = "zz.alias", .name = "viewer", .exec = "/usr/bin/alias-viewer"},
      {.id = "lone", .name = "Lone", .exec = "/usr/bin/lone"}};
  const struct {
    const char* target;
    std::vector<std::string> classes;
  } cases[] = {
      {"Files", {"files", "onefiles", "one-files", "org.one.files", "two-files", "org.two.files"}},
      {"viewer", {"viewer", "viewer-bin", "alias-viewer", "zz.alias"}},
      {" LONE ", {"lone"}},
      {"nothing", {"nothing"}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_target_classes(c.target, catalogue), c.classes) << c.target;
  // The window the listing puts under the second "Files" entry is matched by that name.
  const std::vector<x11::X11Window> windows{{.id = 7, .class_name = "two-files"}};
  const DesktopApp* listed = catalog_app_for_class(catalogue, windows[0].class_name);
  ASSERT_EQ(listed, &catalogue[1]);
  EXPECT_EQ(windows_matching(windows, resolve_target_classes(listed->name, catalogue), listed->name, false).size(), 1u);
}

}  // namespace
}  // namespace quillmere::desktop_assistant
