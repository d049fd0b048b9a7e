// The binding ring's shape and colour, shared by the window systems that draw it: a rounded
// outline 4 pixels wide along the edges of the ring's surface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillmere::binding_overlay {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr int kRingThickness = 4;
inline constexpr int kRingCornerRadius = 10;

// Six hexadecimal digits, after trimming white space and every leading '#'; none for anything else
// (no short form, no alpha, no names).
std::optional<Rgb> parse_hex(std::string_view text);

// Whether the pixel (x, y) of a width × height surface belongs to the ring, and its alpha there:
// 255 on the outer two pixels, 140 on the inner two, 0 elsewhere.
std::uint8_t ring_alpha(int x, int y, int width, int height);

// Writes the ring into a premultiplied blue-green-red-alpha picture of width × height pixels;
// pixels off the ring are left as they are. Nothing when the range is too short or a side < 1.
void paint_ring(std::span<std::uint8_t> bytes, int width, int height, Rgb color);

}  // namespace quillmere::binding_overlay
