// The two columns of the tiling layout inside one monitor's work area: the hub takes one third on
// the left or the right, every other tiled window the two thirds beside it, with the same seam
// wherever the rectangles are computed. Pure arithmetic.
#pragma once

#include <cstdint>

namespace quillmere::tiling_geometry {

enum class TileSide : std::uint8_t { Left = 0, Right = 1 };

struct GapSettings {
  std::uint32_t inner = 4;  // between the hub and a child
  std::uint32_t outer = 4;  // between a tile and each edge of the work area
  friend bool operator==(const GapSettings&, const GapSettings&) = default;
};

// A monitor's usable rectangle (panels and docks left out), in logical pixels; also the type of
// the tiles computed from it.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

// value × fraction rounded half away from zero, clamped to 0..UINT32_MAX.
std::uint32_t round_fraction(std::uint32_t value, double fraction);

// The hub's tile with the hub on `side`.
WorkArea hub_tile_rect(TileSide side, WorkArea area, GapSettings gaps);
// A child's tile beside a hub on `hub_side`.
WorkArea child_tile_rect(TileSide hub_side, WorkArea area, GapSettings gaps);

}  // namespace quillmere::tiling_geometry
