/*
 * Splits a work area into rounded terms in one place, terms_of, from which both tile functions
 * build matching rectangles, so hub and child keep the same gap on either side. Widths and heights
 * stop at 0 instead of wrapping when the gaps exceed the area.
 */
#include "tiling_geometry/tile_geometry.h"

#include <cmath>
#include <limits>

namespace quillmere::tiling_geometry {

namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Subtraction that stops at 0, addition that stops at the largest value.
std::uint32_t minus(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }
std::uint32_t plus(std::uint32_t a, std::uint32_t b) { return b > kMax - a ? kMax : a + b; }

std::int32_t offset(std::int32_t base, std::uint32_t by) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(base) + by);
}

struct Terms {
  std::uint32_t usable, half, third, two_thirds, height;
  std::int32_t y;
};

// A width of 1920 with both gaps 4 gives usable 1912, half 2, third 631 and two_thirds 1281.
Terms terms_of(const WorkArea& area, const GapSettings& gaps) {
  const std::uint32_t usable = minus(area.width, plus(gaps.outer, gaps.outer));
  return Terms{.usable = usable,
               .half = gaps.inner / 2,
               .third = round_fraction(usable, 0.33),
               .two_thirds = round_fraction(usable, 0.67),
               .height = minus(area.height, plus(gaps.outer, gaps.outer)),
               .y = offset(area.y, gaps.outer)};
}

}  // namespace

std::uint32_t round_fraction(std::uint32_t value, double fraction) {
  const double product = std::round(static_cast<double>(value) * fraction);
  // Written this way round so that NaN gives 0 too. The upper test must come before the cast,
  // which is undefined out of range.
  if (!(product > 0)) return 0;
  if (product >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::uint32_t>(product);
}

WorkArea hub_tile_rect(TileSide side, WorkArea area, GapSettings gaps) {
  const Terms t = terms_of(area, gaps);
  WorkArea out{.x = 0, .y = t.y, .width = minus(t.third, plus(t.half, 1)), .height = t.height};
  out.x = side == TileSide::Left ? offset(area.x, gaps.outer) : offset(area.x, t.two_thirds + gaps.outer + t.half) + 1;
  return out;
}

WorkArea child_tile_rect(TileSide hub_side, WorkArea area, GapSettings gaps) {
  const Terms t = terms_of(area, gaps);
  // For a width of 1920 and gaps of 4 the child spans 4 to 1284 and the right hub 1288 to 1916.
  if (hub_side == TileSide::Right) {
    return WorkArea{.x = offset(area.x, gaps.outer), .y = t.y, .width = plus(minus(t.two_thirds, t.half), 1),
                    .height = t.height};
  }
  // Beside a left hub ending at 632 the child starts at 636. Its width is what the third leaves of
  // usable, so rounding does not shift its right edge.
  return WorkArea{.x = offset(area.x, gaps.outer + t.third + t.half) - 1, .y = t.y,
                  .width = plus(minus(minus(t.usable, t.third), t.half), 1), .height = t.height};
}

}  // namespace quillmere::tiling_geometry
