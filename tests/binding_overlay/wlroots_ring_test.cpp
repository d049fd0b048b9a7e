// The ring on a wlroots compositor: a layer-shell surface of the long-lived session, drawn into a
// shared-memory buffer, against a real headless sway. Where it is and what it shows is read back
// with grim (the compositor's own screenshot), the sizes and margins from the session's record of
// the compositor's configure events; a protocol error from sway would end the session, which the
// tests check is still live at the end.
#include <gtest/gtest.h>

#include "binding_overlay/overlays.h"
#include "binding_overlay/wayland_geometry.h"
#include "support/sway_desktop.h"
#include "window_tracker/wlroots.h"
#include "window_tracker/wlroots_session.h"

namespace quillmere::binding_overlay {
namespace {

namespace wls = window_tracker::wlroots_session;
using Pixel = std::array<std::uint8_t, 3>;

TEST(ShmBacking, RefusesPicturesThePoolSizeCannotHold) {
  struct Case {
    std::int32_t width, height;
    const char* error;  // null when the backing is made
  };
  for (const Case& c : {Case{30, 20, nullptr}, Case{1, 1, nullptr}, Case{0, 20, "the picture is too large"},
                        Case{20, -1, "the picture is too large"}, Case{32768, 16384, "the picture is too large"},
                        Case{46341, 46341, "the picture is too large"}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    auto backing = wls::ShmBacking::create(c.width, c.height);
    if (c.error) {
      ASSERT_FALSE(backing);
      EXPECT_EQ(backing.error(), c.error);
      continue;
    }
    ASSERT_TRUE(backing) << backing.error();
    ASSERT_EQ(backing->bytes().size(), static_cast<std::size_t>(c.width) * c.height * 4);
    EXPECT_GE(backing->fd(), 0);
    for (auto b : backing->bytes()) ASSERT_EQ(b, 0) << "a new picture is clear";
  }
}

TEST(WlrootsRingSession, CommandsWithoutARunningSessionAreRefusedInWords) {
  wls::stop();
  EXPECT_EQ(wls::send_overlay_cmd({}).error(), "wlroots session not running");
  // A session whose connection failed has ended: its queue is gone.
  quillmere::testing::TempDir dir;
  quillmere::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  quillmere::testing::ScopedEnv display("WAYLAND_DISPLAY", "wayland-none");
  ASSERT_TRUE(wls::ensure_started());
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !wls::send_overlay_cmd({}) && wls::send_overlay_cmd({}).error() == "wlroots session is gone";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(wls::snapshot_state());
  wls::stop();
}

class WlrootsRing : public quillmere::testing::SwayDesktop {
 protected:
  void TearDown() override {
    destroy_all_binding_overlays();
    wls::stop();
    SwayDesktop::TearDown();
  }
  // The window's id as the page learns it, and where sway shows it.
  std::uint64_t window_id(const std::string& title) {
    std::uint64_t id = 0;
    soon([&] {
      auto listed = window_tracker::WlrootsBackend().visible_windows();
      if (!listed) return false;
      for (const auto& w : *listed)
        if (w.title == title) id = w.id;
      return id != 0;
    });
    return id;
  }
  static std::optional<GeometryFrame> frame() {
    auto provider = detect_geometry_provider();
    if (!provider) return std::nullopt;
    auto f = provider->query();
    return f ? std::optional(*f) : std::nullopt;
  }
  std::optional<WaylandRect> rect_of(const std::string& app_id, const std::string& title) {
    auto f = frame();
    return f ? f->lookup(app_id, title) : std::nullopt;
  }
  // The ring's record once the compositor has configured it at these margins.
  bool ring_at(std::uint64_t id, const Margins& m) {
    return soon([&] {
      auto rings = wls::ring_states();
      auto it = rings.find(id);
      return it != rings.end() && it->second.width > 0 && it->second.margins &&
             *it->second.margins == wls::RingMargins{m.top, m.right, m.bottom, m.left};
    });
  }
  // The screen once the left edge of the ring round `w` shows `color` (the compositor draws the
  // surface after its configure is answered).
  std::optional<Screen> screen_with_ring(const WaylandRect& w, Pixel color, const std::string& name) {
    std::optional<Screen> shot;
    soon([&] {
      shot = screenshot(std::filesystem::path(QM_SCREENSHOT_DIR) / name);
      return shot && shot->at(w.x - 4, w.y + w.height / 2) == color;
    }, 80);
    return shot;
  }
};

TEST_F(WlrootsRing, DrawsTheRingRoundTheWindowAndFollowsIt) {
  open_window("Ring target", "ring.target");
  ASSERT_TRUE(swaymsg("[app_id=ring.target] floating enable, move position 200 150"));
  std::optional<WaylandRect> w;
  ASSERT_TRUE(soon([&] { return (w = rect_of("ring.target", "Ring target")) && w->x == 200 && w->y == 150; }));
  const std::uint64_t id = window_id("Ring target");
  ASSERT_NE(id, 0u);

  auto made = create_wlroots_binding_overlay(id, "#ff00ff");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->label, overlay_label(id));
  EXPECT_EQ(overlay_labels(), std::vector<std::string>{overlay_label(id)});
  const auto output = frame()->containing_output(*w);
  ASSERT_TRUE(output);
  ASSERT_TRUE(ring_at(id, *compute_margins(*w, *output)));
  EXPECT_EQ(wls::ring_states()[id].width, w->width + 8) << "the configure gave the ring's size";
  EXPECT_EQ(wls::ring_states()[id].height, w->height + 8);

  const Pixel magenta{255, 0, 255}, black{0, 0, 0};
  auto shot = screen_with_ring(*w, magenta, "wlroots-ring.ppm");
  ASSERT_TRUE(shot);
  const int mid_y = w->y + w->height / 2, mid_x = w->x + w->width / 2;
  EXPECT_EQ(shot->at(w->x - 4, mid_y), magenta) << "outer band, left";
  EXPECT_EQ(shot->at(w->x + w->width + 3, mid_y), magenta) << "outer band, right";
  EXPECT_EQ(shot->at(mid_x, w->y - 4), magenta) << "outer band, top";
  EXPECT_EQ(shot->at(mid_x, w->y + w->height + 3), magenta) << "outer band, bottom";
  EXPECT_EQ(shot->at(w->x - 2, mid_y), (Pixel{140, 0, 140})) << "inner band, translucent over the black desktop";
  EXPECT_EQ(shot->at(w->x - 6, mid_y), black) << "nothing drawn outside the ring";
  EXPECT_NE(shot->at(mid_x, mid_y), magenta) << "the window itself shows through";
  EXPECT_EQ(shot->at(w->x + 1, mid_y), shot->at(mid_x, mid_y)) << "the ring stays off the window's inside";

  // Moved, the ring follows within a pass or two; recoloured, the same surface shows the new colour.
  ASSERT_TRUE(swaymsg("[app_id=ring.target] move position 500 300"));
  ASSERT_TRUE(soon([&] { return (w = rect_of("ring.target", "Ring target")) && w->x == 500 && w->y == 300; }));
  ASSERT_TRUE(ring_at(id, *compute_margins(*w, *output)));
  ASSERT_TRUE(create_wlroots_binding_overlay(id, "00ff00"));
  const Pixel green{0, 255, 0};
  shot = screen_with_ring(*w, green, "wlroots-ring-moved.ppm");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->at(w->x - 4, w->y + w->height / 2), green);
  EXPECT_EQ(shot->at(200 - 4, 150 + w->height / 2), black) << "nothing left at the old place";
  EXPECT_EQ(wls::ring_states().size(), 1u) << "one surface for the window";

  // A bad colour is refused and keeps the ring as it is.
  EXPECT_EQ(create_wlroots_binding_overlay(id, "#0f0").error(), "not a colour of six hexadecimal digits: \"#0f0\"");
  EXPECT_EQ(wls::ring_states()[id].color, (wls::RingColor{0, 255, 0}));

  ASSERT_TRUE(destroy_binding_overlay(overlay_label(id)));
  ASSERT_TRUE(soon([] { return wls::ring_states().empty(); }));
  ASSERT_TRUE(soon([&] {
    auto s = screenshot(dir_.path() / "gone.ppm");
    return s && s->at(w->x - 4, w->y + w->height / 2) == black;
  }, 80));
  EXPECT_TRUE(wls::snapshot_state()) << "the session met no protocol error";
}

TEST_F(WlrootsRing, TheRingGoesWithItsWindowAndUnknownWindowsAreRefused) {
  EXPECT_EQ(create_wlroots_binding_overlay(0, "#ff0000").error(), "Invalid target window id.");
  EXPECT_EQ(create_wlroots_binding_overlay(424242, "#ff0000").error(), "no window has the id 424242");
  EXPECT_TRUE(overlay_labels().empty());

  const pid_t target = open_window("Short lived", "ring.short");
  open_window("Stays", "ring.stays");
  const std::uint64_t id = window_id("Short lived"), other = window_id("Stays");
  ASSERT_NE(id, 0u);
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(create_wlroots_binding_overlay(id, "#ff0000"));
  ASSERT_TRUE(create_wlroots_binding_overlay(other, "#0000ff"));
  // Both placed round their windows, by this sway's geometry (not that of a compositor gone before).
  ASSERT_TRUE(soon([] {
    auto rings = wls::ring_states();
    return rings.size() == 2 && rings.begin()->second.margins && std::next(rings.begin())->second.margins;
  }));
  // The session's ids are the ones the page keeps learning.
  EXPECT_EQ(window_id("Stays"), other);

  child_process::stop_group(target, std::chrono::milliseconds(500));
  ASSERT_TRUE(soon([&] {
    return overlay_labels() == std::vector<std::string>{overlay_label(other)} && wls::ring_states().size() == 1;
  }));
  EXPECT_TRUE(wls::ring_states().contains(other));

  ASSERT_TRUE(destroy_all_binding_overlays());
  ASSERT_TRUE(soon([] { return wls::ring_states().empty(); }));
  EXPECT_TRUE(overlay_labels().empty());
  EXPECT_TRUE(wls::snapshot_state()) << "the session met no protocol error";
}

}  // namespace
}  // namespace quillmere::binding_overlay
