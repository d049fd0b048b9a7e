// The hub's and a child's tiles on real monitor sizes, gaps and the edges of the arithmetic.
#include <gtest/gtest.h>

#include <limits>

#include "tiling_geometry/tile_geometry.h"

namespace quillmere::tiling_geometry {
namespace {

std::ostream& operator<<(std::ostream& os, const WorkArea& a) {
  return os << a.x << "," << a.y << " " << a.width << "x" << a.height;
}

// The widths have to add up: in the first row 628 for the hub, 4 of inner gap and 1280 for the
// child make 1912, which is 1920 less an outer gap of 4 on both sides. Changing the side moves the
// tiles and keeps their sizes.
TEST(TileGeometry, HubAndChildOnMonitorsAndGaps) {
  struct Case {
    const char* what;
    WorkArea area;
    // Written as inner, then outer: {5, 4} is an inner gap of 5 and an outer one of 4. An empty {}
    // takes the type's defaults.
    GapSettings gaps;
    TileSide side;
    WorkArea hub, child;
  };
  const WorkArea full_hd{0, 0, 1920, 1080};
  const Case cases[] = {
      {"hub left", full_hd, {}, TileSide::Left, {4, 4, 628, 1072}, {636, 4, 1280, 1072}},
      {"hub right", full_hd, {}, TileSide::Right, {1288, 4, 628, 1072}, {4, 4, 1280, 1072}},
      {"no gaps, left", full_hd, {0, 0}, TileSide::Left, {0, 0, 633, 1080}, {633, 0, 1287, 1080}},
      {"no gaps, right", full_hd, {0, 0}, TileSide::Right, {1287, 0, 633, 1080}, {0, 0, 1287, 1080}},
      {"second monitor", {1920, 0, 2560, 1440}, {}, TileSide::Left, {1924, 4, 839, 1432}, {2767, 4, 1709, 1432}},
      {"monitor left of the primary", {-1920, 0, 1920, 1080}, {}, TileSide::Left, {-1916, 4, 628, 1072},
       {-1284, 4, 1280, 1072}},
      // An odd inner gap loses its odd pixel.
      {"inner 5 as 4", full_hd, {5, 4}, TileSide::Left, {4, 4, 628, 1072}, {636, 4, 1280, 1072}},
      // No room left inside the outer gaps: a hub 0 wide, a child 1 wide.
      {"too narrow", {0, 0, 8, 100}, {}, TileSide::Left, {4, 4, 0, 92}, {5, 4, 1, 92}},
      {"too narrow, right", {0, 0, 6, 4}, {}, TileSide::Right, {7, 4, 0, 0}, {4, 4, 1, 0}},
  };
  for (const auto& c : cases) {
    // Both functions are given the hub's side; the child's tile is placed opposite it.
    EXPECT_EQ(hub_tile_rect(c.side, c.area, c.gaps), c.hub) << c.what;
    EXPECT_EQ(child_tile_rect(c.side, c.area, c.gaps), c.child) << c.what;
  }
}

TEST(TileGeometry, RoundFractionHalvesAwayFromZeroAndClamps) {
  // 0.5 becomes 1 and 2.5 becomes 3, where rounding halves to even would give 0 and 2.
  EXPECT_EQ(round_fraction(1, 0.5), 1u);
  EXPECT_EQ(round_fraction(5, 0.5), 3u);
  EXPECT_EQ(round_fraction(1912, 0.33), 631u);
  EXPECT_EQ(round_fraction(1912, 0.67), 1281u);
  EXPECT_EQ(round_fraction(0, 0.67), 0u);
  // Products outside the 32-bit unsigned range stop at its ends: twice the maximum stays the
  // maximum, and -10 becomes 0 instead of wrapping round.
  EXPECT_EQ(round_fraction(std::numeric_limits<std::uint32_t>::max(), 2.0), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(round_fraction(10, -1.0), 0u);
}

}  // namespace
}  // namespace quillmere::tiling_geometry
