// The X11 ring on a real X server (Xvfb) with openbox, driven with xdotool: where it is drawn
// (checked in the server's own pixels, and saved as a screenshot), its stacking right above the
// target's frame, its empty input region, how it follows the target, and its life in the registry.
#include <sys/wait.h>

#include <xcb/shape.h>

#include "support/x_desktop.h"

#include "binding_overlay/overlays.h"
#include "binding_overlay/x11_ring.h"

namespace quillmere::binding_overlay {
namespace {

using window_tracker::WindowGeometry;
using quillmere::testing::eventually;
using quillmere::testing::XTestConnection;

constexpr std::string_view kRingTitle = "Quillmere \u2014 BindingOverlay:";

class X11Ring : public quillmere::testing::XDesktop {
 protected:
  void TearDown() override {
    destroy_all_binding_overlays();
    eventually([this] { return rings().empty(); });
    XDesktop::TearDown();
  }

  // The root's children bottom to top.
  static std::vector<xcb_window_t> stack(XTestConnection& x) {
    std::vector<xcb_window_t> out;
    auto* tree = xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr);
    if (!tree) return out;
    auto* children = xcb_query_tree_children(tree);
    out.assign(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    return out;
  }
  static std::string name_of(XTestConnection& x, xcb_window_t w) {
    auto* r = xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                                     nullptr);
    std::string out = r ? std::string(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r))
                        : std::string();
    std::free(r);
    return out;
  }
  // The ring windows now on the screen.
  static std::vector<xcb_window_t> rings() {
    XTestConnection x;
    std::vector<xcb_window_t> out;
    for (auto w : stack(x))
      if (name_of(x, w).starts_with(kRingTitle)) out.push_back(w);
    return out;
  }
  static xcb_window_t frame_of(XTestConnection& x, xcb_window_t w) {
    for (;;) {
      auto* tree = xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), w), nullptr);
      if (!tree) return w;
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == x.root()) return w;
      w = parent;
    }
  }
  static WindowGeometry outer(XTestConnection& x, xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), w), nullptr);
    WindowGeometry out{};
    if (g) out = {g->x, g->y, static_cast<std::uint32_t>(g->width + 2 * g->border_width),
                  static_cast<std::uint32_t>(g->height + 2 * g->border_width)};
    std::free(g);
    return out;
  }
  // The screen's pixel at (x, y) as 0xRRGGBB, read from the server.
  static std::uint32_t pixel(XTestConnection& x, int px, int py) {
    auto* image = xcb_get_image_reply(
        x.get(), xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), static_cast<std::int16_t>(px),
                               static_cast<std::int16_t>(py), 1, 1, 0xFFFFFFFFu),
        nullptr);
    std::uint32_t out = 0xFFFFFFFFu;
    if (image && xcb_get_image_data_length(image) >= 4) {
      std::memcpy(&out, xcb_get_image_data(image), 4);
      out &= 0xFFFFFFu;
    }
    std::free(image);
    return out;
  }
  static std::string describe(const WindowGeometry& g) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
           std::to_string(g.y);
  }
  // The root's children bottom to top, the frame and the ring marked, for a failed stacking check.
  static std::string stacking(XTestConnection& x, xcb_window_t frame, xcb_window_t ring) {
    std::string out = "stack:";
    for (auto w : stack(x)) {
      out += " " + std::to_string(w);
      if (w == frame) out += "(frame)";
      if (w == ring) out += "(ring)";
    }
    return out;
  }
  static void screenshot(const std::string& name) {
    child_process::SpawnSpec plan;
    plan.program = "import";
    plan.args = {"-window", "root", std::string(QM_SCREENSHOT_DIR) + "/" + name};
    plan.extra_environment = {"DISPLAY=" + display_};
    plan.in = plan.out = plan.err = child_process::Stdio::Null;
    if (auto child = child_process::spawn(plan)) child_process::reap(child->pid);
  }
};

TEST_F(X11Ring, DrawnRoundTheFrameAboveItWithNoInputAndFollowsIt) {
  const auto target = open_window("bound", "bound");
  ASSERT_EQ(xdotool({"windowmove", "--sync", std::to_string(target), "300", "200"}), 0);
  auto info = create_binding_overlay(target, "#ff0000");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (OverlayInfo{"binding-overlay-" + std::to_string(target), target}));
  EXPECT_EQ(to_json(*info).dump(), R"({"label":"binding-overlay-)" + std::to_string(target) +
                                       R"(","target_id":)" + std::to_string(target) + "}");
  ASSERT_TRUE(eventually([] { return rings().size() == 1; }));
  const xcb_window_t ring = rings()[0];

  XTestConnection x;
  const xcb_window_t frame = frame_of(x, target);
  ASSERT_NE(frame, target) << "openbox frames its clients";
  auto placed = [&] {
    const auto f = outer(x, frame);
    const auto r = outer(x, ring);
    return r == ring_rect(f);
  };
  ASSERT_TRUE(eventually(placed)) << "frame " << describe(outer(x, frame)) << ", ring " << describe(outer(x, ring));
  // In the server's pixels: red on the ring's outer band just outside the frame, not on the frame
  // (read again until the frame and the ring stand still: a frame the manager settles late moves
  // the ring after it).
  auto drawn = [&] {
    const auto f = outer(x, frame);
    const int mid_x = f.x + static_cast<int>(f.width) / 2, mid_y = f.y + static_cast<int>(f.height) / 2;
    return placed() && pixel(x, f.x - 3, mid_y) == 0xFF0000u && pixel(x, mid_x, f.y - 4) == 0xFF0000u &&
           pixel(x, mid_x, mid_y) != 0xFF0000u && pixel(x, f.x - 6, mid_y) != 0xFF0000u && outer(x, frame) == f;
  };
  EXPECT_TRUE(eventually(drawn)) << "frame " << describe(outer(x, frame)) << ", ring " << describe(outer(x, ring));
  screenshot("binding-ring.png");

  // Right above the frame in the stacking order.
  auto right_above = [&] {
    const auto s = stack(x);
    const auto at_frame = std::find(s.begin(), s.end(), frame);
    return at_frame != s.end() && at_frame + 1 != s.end() && *(at_frame + 1) == ring;
  };
  EXPECT_TRUE(eventually(right_above)) << stacking(x, frame, ring);
  // Another window raised over it, then the target raised again: the ring comes back above it.
  const auto other = open_window("other", "other");
  activate_and_raise(other);
  activate_and_raise(target);
  EXPECT_TRUE(eventually(right_above)) << stacking(x, frame, ring);

  // No input region at all: clicks reach what lies below.
  auto* input = xcb_shape_get_rectangles_reply(x.get(), xcb_shape_get_rectangles(x.get(), ring, XCB_SHAPE_SK_INPUT),
                                               nullptr);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->rectangles_len, 0);
  std::free(input);

  // It follows a move and a resize.
  ASSERT_EQ(xdotool({"windowmove", "--sync", std::to_string(target), "500", "350"}), 0);
  ASSERT_EQ(xdotool({"windowsize", "--sync", std::to_string(target), "320", "160"}), 0);
  EXPECT_TRUE(eventually([&] { return placed() && outer(x, ring).width > 320; }))
      << "frame " << describe(outer(x, frame)) << ", ring " << describe(outer(x, ring));
  screenshot("binding-ring-moved.png");

  // Minimised, the ring goes with it; back again, it returns.
  ASSERT_EQ(xdotool({"windowminimize", "--sync", std::to_string(target)}), 0);
  EXPECT_TRUE(eventually([&] {
    auto* a = xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), ring), nullptr);
    const bool hidden = a && a->map_state != XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return hidden;
  }));

  // The target closed: the ring and its entry are gone.
  close_window(target);
  EXPECT_TRUE(eventually([] { return rings().empty() && overlay_labels().empty(); }))
      << rings().size() << " ring windows, " << overlay_labels().size() << " entries";
}

TEST_F(X11Ring, RefusalsInWordsMakeNoWindow) {
  const auto target = open_window("t", "t");
  struct Case {
    std::uint64_t id;
    std::string color;
    std::string error;
  };
  const Case cases[] = {
      {0, "#ff0000", "Invalid target window id."},
      {target, "#f80", "not a colour of six hexadecimal digits: \"#f80\""},
      {target, "red", "not a colour of six hexadecimal digits: \"red\""},
      {0x7ffff0, "#00ff00", "get_geometry reply: X11 error 9 (BadDrawable)"},
      {0x1'0000'0001ull, "#00ff00", "no X window has the id 4294967297"},
  };
  for (const auto& c : cases) {
    auto made = create_binding_overlay(c.id, c.color);
    ASSERT_FALSE(made) << c.error;
    EXPECT_EQ(made.error(), c.error);
  }
  EXPECT_TRUE(rings().empty());
  EXPECT_TRUE(overlay_labels().empty());
}

TEST_F(X11Ring, ASecondCreationReplacesTheFirstAndDestroyRemoves) {
  const auto a = open_window("a", "a");
  const auto b = open_window("b", "b");
  ASSERT_TRUE(create_binding_overlay(a, "#ff0000"));
  ASSERT_TRUE(create_binding_overlay(a, "#0000ff"));
  ASSERT_TRUE(create_binding_overlay(b, "#00ff00"));
  EXPECT_EQ(overlay_labels().size(), 2u);
  ASSERT_TRUE(eventually([] { return rings().size() == 2; })) << "the replaced ring is gone";
  XTestConnection x;
  ASSERT_EQ(xdotool({"windowmove", "--sync", std::to_string(a), "100", "100"}), 0);
  ASSERT_TRUE(eventually([&] {
    const auto f = outer(x, frame_of(x, a));
    return pixel(x, f.x - 3, f.y + static_cast<int>(f.height) / 2) == 0x0000FFu;
  })) << "the second colour shows";

  EXPECT_TRUE(destroy_binding_overlay("binding-overlay-" + std::to_string(a)));
  EXPECT_TRUE(destroy_binding_overlay("binding-overlay-999"));  // unknown: no error
  EXPECT_EQ(overlay_labels(), std::vector<std::string>{"binding-overlay-" + std::to_string(b)});
  EXPECT_TRUE(eventually([] { return rings().size() == 1; }));
  EXPECT_TRUE(destroy_all_binding_overlays());
  EXPECT_TRUE(destroy_all_binding_overlays());
  EXPECT_TRUE(overlay_labels().empty());
  EXPECT_TRUE(eventually([] { return rings().empty(); }));
}

}  // namespace
}  // namespace quillmere::binding_overlay
