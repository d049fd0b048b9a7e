// The GNOME back end's reading of the shell's window list and of the program's extension's
// windows (pure); the back end against the extension on the bus is tested with the extension.
#include "window_tracker/gnome.h"

#include <gtest/gtest.h>

namespace quillmere::window_tracker {
namespace {

TEST(GnomeRecords, TheApplicationName) {
  struct Case {
    std::optional<std::string> app_id, wm_class;
    const char* name;
  };
  // The application id wins over the window class, loses its ".desktop" ending even when that is
  // doubled, and is put in lower case. The class serves when there is no id. An id that is empty
  // after the cut stays empty: ".desktop" gives "" and does not fall back to "z".
  for (const Case& c : {Case{"org.gnome.Nautilus.desktop", "Nautilus", "org.gnome.nautilus"},
                        Case{"x.desktop.desktop", std::nullopt, "x"}, Case{std::nullopt, "Gedit", "gedit"},
                        Case{std::nullopt, std::nullopt, "unknown"}, Case{".desktop", "z", ""}}) {
    EXPECT_EQ(gnome_app_name(c.app_id, c.wm_class), c.name) << c.name;
  }
}

TEST(GnomeRecords, IntrospectWindowsUntitledLeftOutFocusedFirst) {
  GVariantBuilder windows;
  g_variant_builder_init(&windows, G_VARIANT_TYPE("a{ta{sv}}"));
  // The "@" tells GLib that a finished a{sv} is passed in, not its parts. The builders take over
  // the floating values, so none is released by hand.
  auto add = [&](guint64 id, std::initializer_list<std::pair<const char*, GVariant*>> props) {
    GVariantBuilder p;
    g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : props) g_variant_builder_add(&p, "{sv}", key, value);
    g_variant_builder_add(&windows, "{t@a{sv}}", id, g_variant_builder_end(&p));
  };
  add(1, {{"title", g_variant_new_string("notes - /home/u/a.txt")}, {"app-id", g_variant_new_string("Ed.desktop")}});
  // Dropped for its empty title although it has the focus.
  add(2, {{"title", g_variant_new_string("")}, {"has-focus", g_variant_new_boolean(TRUE)}});
  add(3, {{"title", g_variant_new_string("Term")}, {"wm-class", g_variant_new_string("Foot")},
          {"has-focus", g_variant_new_boolean(TRUE)}});
  // A property of another type counts as absent.
  add(4, {{"title", g_variant_new_string("odd")}, {"app-id", g_variant_new_int32(5)},
          {"has-focus", g_variant_new_string("yes")}});
  // Sinking the floating reference makes the map ours to release. The records are read after that,
  // so they must hold their own strings.
  GVariant* map = g_variant_ref_sink(g_variant_builder_end(&windows));
  const auto out = map_introspect_windows(map);
  g_variant_unref(map);
  ASSERT_EQ(out.size(), 3u);
  // Window 3 moves to the front for its focus; 1 and 4 follow in their order.
  EXPECT_EQ(out[0].id, 3u);
  EXPECT_TRUE(out[0].is_focused);
  EXPECT_EQ(out[0].app_name, "foot");
  EXPECT_EQ(out[1].app_name, "ed");
  EXPECT_EQ(out[1].inferred_path, "/home/u/a.txt");
  EXPECT_EQ(out[2].app_name, "unknown");
  EXPECT_FALSE(out[2].is_focused);
  EXPECT_FALSE(out[1].geometry) << "the shell's list has no places";

  // Window 6 is dropped in spite of its focus, and 7 comes before 5. The empty id of window 5
  // counts as absent, so its name comes from "Gedit".
  const auto bridged = map_bridge_windows({{5, "Gedit", "", "a", false, WindowGeometry{1, 2, 3, 4}},
                                           {6, "", "", "", true, std::nullopt},
                                           {7, "Foot", "foot.desktop", "b", true, std::nullopt}});
  ASSERT_EQ(bridged.size(), 2u);
  EXPECT_EQ(bridged[0].id, 7u);
  EXPECT_EQ(bridged[0].app_name, "foot");
  EXPECT_EQ(bridged[1].app_name, "gedit");
  EXPECT_EQ(bridged[1].geometry, (WindowGeometry{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quillmere::window_tracker
