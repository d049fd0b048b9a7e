// The X11 back end on a real X server (Xvfb) with a real window manager (openbox), driven with
// xdotool: the visible windows and their order, what is left out, the names and titles read from
// raw properties, the active window, the geometry subscriptions, and the poll loops' events.
#include <sys/wait.h>

#include "support/x_desktop.h"

#include "app/headless_app_handle.h"
#include "window_tracker/backend.h"
#include "window_tracker/threads.h"
#include "window_tracker/x11.h"

namespace quillmere::window_tracker {
namespace {

using quillmere::testing::eventually;
using quillmere::testing::XTestConnection;

// Runs the X11 queries and watchers against real windows and checks the answers, partly against
// what the server says over a connection of the test's own. The window manager and the watcher
// threads act in their own time, so a test makes a change through xdotool or a raw property, polls
// with eventually until it shows, and then asserts the details. The static helpers query the back
// end afresh at each call and keep nothing. Watchers and poll loops report into a recording
// handle, which payloads reads back by event name. Their counts go beyond one test, so tests bring
// them back to where they began.
class X11Tracking : public quillmere::testing::XDesktop {
 protected:
  // A failed query yields an empty list, so a polling caller goes on, but the EXPECT has already
  // marked the test as failed: one error during the polling is enough, even if a later try
  // succeeds.
  static std::vector<VisibleWindow> visible() {
    auto windows = get_visible_windows_x11();
    EXPECT_TRUE(windows) << windows.error();
    return windows.value_or(std::vector<VisibleWindow>{});
  }
  static std::optional<VisibleWindow> find(std::uint64_t id) {
    for (auto& w : visible())
      if (w.id == id) return w;
    return std::nullopt;
  }
  static std::vector<std::uint64_t> ids() {
    std::vector<std::uint64_t> out;
    for (const auto& w : visible()) out.push_back(w.id);
    return out;
  }
  // The root window's property is read back because xdotool's exit status alone does not show what
  // the window manager has published. An ASSERT in here leaves only this helper; the calling test
  // runs on after it.
  void activate(xcb_window_t w) {
    ASSERT_EQ(xdotool({"windowactivate", "--sync", std::to_string(w)}), 0);
    ASSERT_TRUE(eventually([&] {
      XTestConnection x;
      auto active = x.cardinals(x.root(), "_NET_ACTIVE_WINDOW");
      return !active.empty() && active[0] == w;
    }));
  }
};

TEST_F(X11Tracking, ListsFocusedFirstThenTopOfTheStackWithNameTitleGeometryAndMonitor) {
  const auto a = open_window("gedit", "Editing /home/ana/a.txt - gedit");
  const auto b = open_window("navigator", "Quillmere \u2014 ThimraEditor \u2014 x");
  const auto c = open_window("xterm", "shell");
  // The oldest window is activated, so its first place in the list cannot come from having been
  // opened last.
  activate(a);
  const auto windows = visible();
  ASSERT_EQ(windows.size(), 3u);
  // The focused window first, then the others from the top of the stack down.
  EXPECT_EQ(windows[0].id, a);
  EXPECT_TRUE(windows[0].is_focused);
  EXPECT_FALSE(windows[1].is_focused);
  XTestConnection x;
  const auto stack = x.cardinals(x.root(), "_NET_CLIENT_LIST_STACKING");
  // The stacking list runs from bottom to top, so a larger index is nearer the top. An id missing
  // from it would get the list's size as its index.
  auto index = [&](std::uint64_t id) { return std::find(stack.begin(), stack.end(), id) - stack.begin(); };
  EXPECT_GT(index(windows[1].id), index(windows[2].id));

  const auto gedit = *find(a);
  EXPECT_EQ(gedit.app_name, "gedit");
  EXPECT_EQ(gedit.inferred_path, "/home/ana/a.txt");
  EXPECT_FALSE(gedit.is_house_app);
  EXPECT_TRUE(find(b)->is_house_app);
  ASSERT_TRUE(gedit.geometry);
  EXPECT_EQ(gedit.geometry->width, 200u);
  EXPECT_EQ(gedit.geometry->height, 100u);
  EXPECT_EQ(gedit.monitor, "screen");

  // A moved window reports its inside's new place in root coordinates.
  ASSERT_EQ(xdotool({"windowmove", "--sync", std::to_string(c), "400", "300"}), 0);
  // At least 400 and 300 rather than exactly: the window manager may put its frame at the
  // requested place, which leaves the inside further right and down by the width of the borders
  // and title bar.
  ASSERT_TRUE(eventually([&] {
    auto w = find(c);
    return w && w->geometry && w->geometry->x >= 400 && w->geometry->y >= 300;
  }));
}

TEST_F(X11Tracking, LeavesOutMinimisedWindowsAndOtherDesktopsButKeepsStickyOnes) {
  const auto shown = open_window("one", "shown");
  const auto minimised = open_window("two", "minimised");
  const auto elsewhere = open_window("three", "elsewhere");
  const auto sticky = open_window("four", "sticky");
  ASSERT_EQ(xdotool({"windowminimize", "--sync", std::to_string(minimised)}), 0);
  XTestConnection x;
  // Desktops count from 0, so 2 is the third one; 0xFFFFFFFF is the value the window manager
  // specification reserves for a window shown on all desktops.
  x.request_desktop(elsewhere, 2);
  x.request_desktop(sticky, 0xFFFFFFFFu);
  ASSERT_TRUE(eventually([&] {
    auto d = x.cardinals(sticky, "_NET_WM_DESKTOP");
    auto e = x.cardinals(elsewhere, "_NET_WM_DESKTOP");
    return !d.empty() && d[0] == 0xFFFFFFFFu && !e.empty() && e[0] == 2;
  }));
  // Both sides are sorted because only membership matters here; the list itself is ordered by
  // focus and stacking.
  ASSERT_TRUE(eventually([&] {
    auto listed = ids();
    std::sort(listed.begin(), listed.end());
    std::vector<std::uint64_t> expected{shown, sticky};
    std::sort(expected.begin(), expected.end());
    return listed == expected;
  })) << "minimised and other-desktop windows are left out";

  // On desktop 2 the sticky window is still there, with the one moved there.
  ASSERT_EQ(xdotool({"set_desktop", "2"}), 0);
  ASSERT_TRUE(eventually([&] {
    auto listed = ids();
    std::sort(listed.begin(), listed.end());
    std::vector<std::uint64_t> expected{elsewhere, sticky};
    std::sort(expected.begin(), expected.end());
    return listed == expected;
  }));
  ASSERT_EQ(xdotool({"set_desktop", "0"}), 0);
}

TEST_F(X11Tracking, NamesAndTitlesFromRawProperties) {
  const auto w = open_window("raw", "raw");
  XTestConnection x;
  const xcb_atom_t net_wm_name = x.atom("_NET_WM_NAME"), utf8 = x.atom("UTF8_STRING");
  struct Case {
    std::string wm_class;
    std::optional<std::string> net_name;  // none: the property is removed
    std::string wm_name;
    std::string app_name;
    std::string title;
  };
  // WM_CLASS holds two null-terminated strings, the instance and then the class, and the name is
  // the lowercased instance. The lengths are given because a plain literal would stop at the first
  // null: "Navigator" and "firefox" with their nulls make 9 + 1 + 7 + 1 = 18 bytes. An empty
  // instance gives "unknown" even when a class follows. A bad byte in the name becomes U+FFFD,
  // whereas a bad byte in _NET_WM_NAME drops that title altogether.
  const Case cases[] = {
      {std::string("Navigator\0firefox\0", 18), "T\u00e9st", "legacy", "navigator", "T\u00e9st"},
      {std::string("\0Class\0", 7), "t", "", "unknown", "t"},
      {"", "t", "", "unknown", "t"},
      {std::string("N\xff\0C\0", 5), "t", "", "n\uFFFD", "t"},
      // Invalid UTF-8 falls back to WM_NAME; both invalid gives the empty title.
      {"a", "bad\xff", "legacy", "a", "legacy"},
      {"a", "bad\xff", "worse\xfe", "a", ""},
      {"a", std::nullopt, "only legacy", "a", "only legacy"},
      {"a", "", "fallback", "a", "fallback"},
  };
  for (const auto& c : cases) {
    x.set_bytes(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, c.wm_class);
    // One window serves all the cases, so each round writes or removes every property; a value
    // left from the round before could otherwise supply the title.
    if (c.net_name) x.set_bytes(w, net_wm_name, utf8, *c.net_name);
    else x.remove(w, net_wm_name);
    x.set_bytes(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, c.wm_name);
    EXPECT_EQ(x11_window_class(x.get(), w), c.app_name) << c.title;
    EXPECT_EQ(x11_window_title(x.get(), net_wm_name, w), c.title) << c.title;
  }
  // A window that is gone reads as unknown, untitled and without geometry.
  EXPECT_EQ(x11_window_class(x.get(), 0x7fffff), "unknown");
  EXPECT_EQ(x11_window_title(x.get(), net_wm_name, 0x7fffff), "");
  EXPECT_FALSE(x11_window_geometry(x.get(), x.root(), 0x7fffff));
}

TEST_F(X11Tracking, MonitorUnderTheCentreWithHalfOpenEdges) {
  XTestConnection x;
  struct Case {
    WindowGeometry g;
    std::optional<std::string> monitor;
  };
  // The centre is the corner plus half the size: 1179 + 200 / 2 = 1279 is the last column inside,
  // and 1180 + 200 / 2 = 1280 is the first one outside. The last window has its centre at (-450,
  // -450), before the top left corner.
  const Case cases[] = {
      {{0, 0, 100, 100}, "screen"},
      {{1180, 700, 200, 200}, std::nullopt},  // centre (1280, 800) is past both edges
      {{1179, 0, 200, 100}, "screen"},        // centre x 1279 is still inside
      {{-500, -500, 100, 100}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(x11_window_monitor(x.get(), x.root(), c.g), c.monitor) << c.g.x;
}

TEST_F(X11Tracking, ActiveWindowFollowsTheInputFocus) {
  const auto w = open_window("Gedit", "Editing /home/ana/b.md - gedit");
  activate(w);
  // Activation is a request to the window manager, while this sets the X input focus directly;
  // with --sync the query below does not run while the focus is still on its way.
  ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(w)}), 0);
  auto active = get_active_window_x11();
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->app_name, "gedit");
  EXPECT_EQ(active->title, "Editing /home/ana/b.md - gedit");
  EXPECT_EQ(active->inferred_path, "/home/ana/b.md");
}

TEST(X11Unavailable, NoDisplayIsAnErrorInWords) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may no longer be valid once the environment is changed.
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  auto active = get_active_window_x11();
  auto windows = get_visible_windows_x11();
  ::setenv("DISPLAY", ":4095", 1);  // no server there
  auto unreachable = get_visible_windows_x11();
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
  else ::unsetenv("DISPLAY");
  // The assertions wait until DISPLAY is restored: a failing ASSERT returns at once and would
  // leave the wrong display to the tests that follow.
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error(), "connecting to the X server failed: DISPLAY is not set");
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), "connecting to the X server failed: DISPLAY is not set");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "connecting to the X server failed: the connection broke (display :4095)");
}

// What the recording handle has seen of one event.
std::vector<nlohmann::json> payloads(const app::HeadlessAppHandle& app, std::string_view name) {
  // The order of recording is kept, so back() is the newest event and size() counts them. Callers
  // wait for a first event before using back(), which is undefined on an empty vector.
  std::vector<nlohmann::json> out;
  for (const auto& r : app.records())
    if (r.event == name) out.push_back(r.payload);
  return out;
}

TEST_F(X11Tracking, GeometrySubscriptionReportsMovesOnceAndNullAtTheEnd) {
  auto app = std::make_shared<app::HeadlessAppHandle>();
  const auto w = open_window("moved", "moved");
  ASSERT_TRUE(subscribe_window_geometry_blocking(w, app));
  // The watcher has selected the window's events once a move is seen; repeat until one arrives.
  ASSERT_TRUE(eventually([&] {
    xdotool({"windowmove", "--sync", std::to_string(w), "300", "200"});
    return !payloads(*app, "window-geometry-changed").empty();
  }));
  auto events = payloads(*app, "window-geometry-changed");
  EXPECT_EQ(events.back()["id"], w);
  EXPECT_EQ(events.back()["geometry"]["width"], 200);
  // The reported x is remembered instead of assuming 300, since the frame can shift the inside of
  // the window.
  const auto x_before = events.back()["geometry"]["x"].get<int>();
  ASSERT_EQ(xdotool({"windowmove", "--sync", std::to_string(w), "500", "250"}), 0);
  ASSERT_TRUE(eventually([&] { return payloads(*app, "window-geometry-changed").back()["geometry"]["x"] != x_before; }));
  // A restack leaves the geometry as it was: nothing more is emitted.
  const std::size_t count = payloads(*app, "window-geometry-changed").size();
  ASSERT_EQ(xdotool({"windowraise", std::to_string(w)}), 0);
  XTestConnection().sync();
  // That nothing arrives cannot be polled for; the pause gives a stray event time to show up
  // before the counts are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(payloads(*app, "window-geometry-changed").size(), count);

  close_window(w);
  ASSERT_TRUE(eventually([&] { return payloads(*app, "window-geometry-changed").back()["geometry"].is_null(); }));
  // Awaited separately: the null event tells of the window's end, not that the watcher's entry has
  // been removed.
  EXPECT_TRUE(eventually([] { return geometry_subscription_count() == 0; }));
}

TEST_F(X11Tracking, GeometrySubscriptionOfNoWindowOrNoServerEndsWithNull) {
  auto app = std::make_shared<app::HeadlessAppHandle>();
  // Subscribing succeeds even for an id that names no window; the caller learns of it only through
  // the event with a null geometry.
  ASSERT_TRUE(subscribe_window_geometry_blocking(0x7ffff0, app));
  ASSERT_TRUE(eventually([&] { return payloads(*app, "window-geometry-changed").size() == 1; }));
  EXPECT_EQ(payloads(*app, "window-geometry-changed")[0], (nlohmann::json{{"geometry", nullptr}, {"id", 0x7ffff0}}));
  EXPECT_TRUE(eventually([] { return geometry_subscription_count() == 0; }));

  const std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":4095", 1);
  ASSERT_TRUE(subscribe_window_geometry_blocking(5, app));
  // DISPLAY stays wrong until the event is in. The subscription has already returned success, and
  // restoring the variable earlier could let the watcher reach the real server.
  ASSERT_TRUE(eventually([&] { return payloads(*app, "window-geometry-changed").size() == 2; }));
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(payloads(*app, "window-geometry-changed")[1]["geometry"].is_null());
  EXPECT_TRUE(eventually([] { return geometry_subscription_count() == 0; }));
}

TEST_F(X11Tracking, GeometrySubscriptionsAreKeyedByWindowAndCapped) {
  auto app = std::make_shared<app::HeadlessAppHandle>();
  const auto w = open_window("kept", "kept");
  ASSERT_TRUE(subscribe_window_geometry_blocking(w, app));
  ASSERT_TRUE(subscribe_window_geometry_blocking(w, app));
  // The replaced watcher ends without removing its successor's entry.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Two subscriptions for one window make one entry. A replaced watcher that erased by window id
  // alone would bring this to 0.
  EXPECT_EQ(geometry_subscription_count(), 1u);
  EXPECT_TRUE(unsubscribe_window_geometry_blocking(w));
  EXPECT_TRUE(unsubscribe_window_geometry_blocking(w));  // unknown now: still no error
  // Checked without polling: the entry has to be gone when the unsubscribe call returns, whether
  // or not the watcher has ended.
  EXPECT_EQ(geometry_subscription_count(), 0u);

  // Real windows to follow: ids that name no window would end at once.
  std::vector<xcb_window_t> many;
  for (std::size_t i = 0; i < kMaxGeometryWatchers; ++i) many.push_back(open_window("w", "w" + std::to_string(i)));
  for (auto id : many) ASSERT_TRUE(subscribe_window_geometry_blocking(id, app));
  // The window was unsubscribed above, so it would be the 33rd beside the 32 in the vector.
  auto refused = subscribe_window_geometry_blocking(w, app);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many windows are followed already (at most 32)");
  EXPECT_TRUE(subscribe_window_geometry_blocking(many[0], app)) << "a renewal is not a new watcher";
  for (auto id : many) unsubscribe_window_geometry_blocking(id);
  EXPECT_EQ(geometry_subscription_count(), 0u);
}

TEST_F(X11Tracking, PollLoopsEmitOnChangeAndOneLoopRunsAfterAQuickRestart) {
  auto app = std::make_shared<app::HeadlessAppHandle>();
  // Counted first because the thread pool is shared; the checks below compare with this number,
  // not with zero.
  const std::size_t threads_before = tracker_threads().running();
  X11Backend backend;
  ASSERT_TRUE(backend.start_tracking(app));
  ASSERT_TRUE(backend.start_tracking(app));  // a second start starts nothing
  // The first pass always reports, an empty desktop too.
  ASSERT_TRUE(eventually([&] { return payloads(*app, "visible-windows-changed").size() == 1; }));
  EXPECT_EQ(payloads(*app, "visible-windows-changed")[0], nlohmann::json::array());
  EXPECT_EQ(tracker_threads().running(), threads_before + 1);

  const auto w = open_window("late", "late");
  ASSERT_TRUE(eventually([&] { return payloads(*app, "visible-windows-changed").size() == 2; }));
  // A payload is the whole list, not the difference, so this is the first window of the second
  // report.
  EXPECT_EQ(payloads(*app, "visible-windows-changed")[1][0]["id"], w);
  // A monitor or name change alone is no change: a quiet desktop sends nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(payloads(*app, "visible-windows-changed").size(), 2u);

  // Stop and start at once: the old loop ends at its next check, one loop keeps running.
  ASSERT_TRUE(backend.stop_tracking());
  ASSERT_TRUE(backend.start_tracking(app));
  // For a moment the old loop and the new one may both be running, two above the starting count.
  // The check after the pause shows that exactly one stays: neither did the old loop take the
  // restart for its own, nor did the new one end with it.
  ASSERT_TRUE(eventually([&] { return tracker_threads().running() == threads_before + 1; }, 200));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(tracker_threads().running(), threads_before + 1);
  ASSERT_TRUE(backend.stop_tracking());
  EXPECT_TRUE(backend.stop_tracking()) << "stopping what does not run is no error";
  // Stopping returns before the thread has ended. The count must be back at its start here, or the
  // last check of this test could not tell which loop was still running.
  ASSERT_TRUE(eventually([&] { return tracker_threads().running() == threads_before; }, 200));

  // The active-window loop reports a change of title.
  ASSERT_TRUE(backend.start_active_window_tracking(app));
  activate(w);
  ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(w)}), 0);
  ASSERT_TRUE(eventually([&] {
    auto a = payloads(*app, "active-window-changed");
    return !a.empty() && a.back()["title"] == "late";
  }));
  // Only the property changes and the focus stays, so the report must come from comparing titles.
  // Atoms belong to the server, so those looked up on one connection hold on another.
  XTestConnection().set_bytes(w, XTestConnection().atom("_NET_WM_NAME"), XTestConnection().atom("UTF8_STRING"),
                              "renamed");
  ASSERT_TRUE(eventually([&] { return payloads(*app, "active-window-changed").back()["title"] == "renamed"; }));
  ASSERT_TRUE(backend.stop_active_window_tracking());
  ASSERT_TRUE(eventually([&] { return tracker_threads().running() == threads_before; }, 200));
}

}  // namespace
}  // namespace quillmere::window_tracker
