// The best-effort Wayland back end: the substring readers of the helpers' output, and the chain of
// helpers run from PATH (test scripts print what gdbus, hyprctl and swaymsg print), including the
// answers in words when a helper is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"
#include "window_tracker/wayland.h"

namespace quillmere::window_tracker {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

TEST(WaylandText, GvariantAndJsonStrings) {
  EXPECT_EQ(extract_gvariant_string("{'title': <'Docs'>, 'app-id': <'x'>}", "title"), "Docs");
  EXPECT_EQ(extract_gvariant_string("{'title': <'Docs", "title"), std::nullopt);
  EXPECT_EQ(extract_gvariant_string("{'title': <42>}", "title"), std::nullopt);
  EXPECT_EQ(extract_json_string(R"({"class":"kitty","title":"a \"b"})", "class"), "kitty");
  EXPECT_EQ(extract_json_string(R"({"title":"a \"b"})", "title"), "a \\");  // escapes are not read
  EXPECT_EQ(extract_json_string(R"({"class": "spaced"})", "class"), std::nullopt);
  EXPECT_EQ(extract_json_string(R"({"class":"open)", "class"), std::nullopt);
}

TEST(WaylandText, FocusedSwayNode) {
  using Node = std::pair<std::optional<std::string>, std::optional<std::string>>;
  struct Case {
    const char* tree;
    std::optional<Node> node;
  };
  const Case cases[] = {
      {R"({"name":"root","focused":false},{"focused":true,"name":"vim a.txt","app_id":"foot"})",
       Node{"foot", "vim a.txt"}},
      {R"({"focused":true,"name":"xterm","class":"XTerm"})", Node{"XTerm", "xterm"}},
      {R"({"focused":true,"name":"only name"})", Node{std::nullopt, "only name"}},
      // A focused node with nothing to say is skipped; the search goes on.
      {R"({"focused":true,"id":3},{"focused":true,"app_id":"second"})", Node{"second", std::nullopt}},
      {R"({"focused": true,"name":"blank"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_focused_sway_node(c.tree), c.node) << c.tree;
}

TEST(WaylandText, IntrospectWindows) {
  const std::string two_active =
      "({uint64 1: {'app-id': <'Org.Gnome.Nautilus.desktop'>, 'title': <'Docs'>, 'is-active': <false>}, "
      "{'app-id': <'A'>, 'title': <'first /home/ana/x'>, 'is-active': <true>}, "
      "{'app-id': <'B'>, 'title': <'second'>, 'is-active': <true>}},)";
  auto active = active_from_introspect(two_active);
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->app_name, "a");
  EXPECT_EQ(active->title, "first /home/ana/x");
  EXPECT_EQ(active->inferred_path, "/home/ana/x");
  auto none = active_from_introspect("({},)");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No active window found in GNOME Shell introspect response");
  auto no_app = active_from_introspect("{'title': <'t'>, 'is-active': <true>}");
  ASSERT_TRUE(no_app);
  EXPECT_EQ(no_app->app_name, "unknown");

  const std::string listed =
      "<<{'7': {'app-id': <'Foot'>, 'title': <'one'>}>>}"
      "<<{'8': {'title': <''>}>>}"  // untitled: left out
      "<<{'x9': {'title': <'no number'>, 'is-active': true}>>}"
      "<<{'10': {'app-id': <'G'>, 'title': <'Quillmere \u2014 ThimraEditor'>}>>}"
      "<<{'11': unterminated";
  const auto windows = windows_from_introspect(listed);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].id, 0u);  // the focused one first; its id is no number
  EXPECT_TRUE(windows[0].is_focused);
  EXPECT_EQ(windows[0].app_name, "");
  EXPECT_EQ(windows[1].id, 7u);
  EXPECT_EQ(windows[1].app_name, "foot");
  EXPECT_EQ(windows[2].id, 10u);
  EXPECT_TRUE(windows[2].is_house_app);
  EXPECT_FALSE(windows[2].geometry);
}

// A PATH holding only the helper scripts a test writes.
class WaylandHelpers : public ::testing::Test {
 protected:
  void helper(const std::string& name, const std::string& script) {
    const auto path = dir_.path() / name;
    write_file(path, "#!/bin/sh\n" + script + "\n");
    ::chmod(path.c_str(), 0755);
  }
  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path().string()};
};

TEST_F(WaylandHelpers, MissingHelpersAreErrorsInWords) {
  auto active = get_active_window_wayland();
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error(), "No wlroots compositor tool found (tried hyprctl, swaymsg)");
  auto gnome = get_active_window_wayland_gnome();
  ASSERT_FALSE(gnome);
  EXPECT_EQ(gnome.error(), "gdbus not available: gdbus is not installed");
  auto windows = get_visible_windows_wayland();
  ASSERT_FALSE(windows) << "a missing helper is not an empty desktop";
  EXPECT_EQ(windows.error(), "the window list cannot be read on this compositor: gdbus spawn failed: gdbus is not "
                             "installed");

  // gdbus that runs but finds no shell: its own words are passed on.
  helper("gdbus", "echo 'Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no owner' >&2; exit 1");
  gnome = get_active_window_wayland_gnome();
  ASSERT_FALSE(gnome);
  EXPECT_EQ(gnome.error(), "gdbus org.gnome.Shell.Introspect.GetWindows failed: Error: "
                           "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no owner");
}

TEST_F(WaylandHelpers, ActiveWindowFromTheFirstHelperThatKnows) {
  // hyprctl without a class falls through to swaymsg.
  helper("hyprctl", R"(echo '{"title":"no class here"}')");
  helper("swaymsg", R"(echo '[{"focused":true,"name":"Editing /home/ana/n.md","app_id":"Foot"}]')");
  auto active = get_active_window_wayland();
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->app_name, "foot");
  EXPECT_EQ(active->inferred_path, "/home/ana/n.md");

  helper("hyprctl", R"(echo '{"class":"Kitty","title":"shell"}')");
  active = get_active_window_wayland();
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->app_name, "kitty");
  EXPECT_EQ(active->title, "shell");

  // The shell's answer comes first when there is one; an empty list becomes its active window.
  helper("gdbus", R"sh(echo "({uint64 5: {'app-id': <'Gedit'>, 'title': <'notes'>, 'is-active': <true>}},)")sh");
  active = get_active_window_wayland();
  ASSERT_TRUE(active) << active.error();
  EXPECT_EQ(active->app_name, "gedit");
  auto windows = get_visible_windows_wayland();
  ASSERT_TRUE(windows) << windows.error();
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ((*windows)[0].id, 0u);
  EXPECT_TRUE((*windows)[0].is_focused);
  EXPECT_EQ((*windows)[0].title, "notes");

  WaylandFallbackBackend backend;
  auto refused = backend.subscribe_geometry(5, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "geometry subscriptions are not supported on Wayland");
  EXPECT_TRUE(backend.unsubscribe_geometry(5));
}

}  // namespace
}  // namespace quillmere::window_tracker
