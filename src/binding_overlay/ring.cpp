/*
 * Turns colour text into an Rgb and draws the ring into a pixel buffer. For each pixel paint_ring
 * asks ring_alpha for the coverage and scales the colour by it. The code keeps no state, so its
 * results depend on the arguments alone.
 */
#include "binding_overlay/ring.h"

#include <algorithm>
#include <cmath>

namespace quillmere::binding_overlay {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<Rgb> parse_hex(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // This length test also keeps the indexes below, 0 to 5, within the text. "#ff8000" leaves six
  // digits and gives 255, 128, 0; "#fff" leaves three and is refused.
  if (text.size() != 6) return std::nullopt;
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

std::uint8_t ring_alpha(int x, int y, int width, int height) {
  // On the straight sides d is the distance to the nearest edge: x = 1 gives 255, x = 3 gives 140
  // and x = 4 gives 0.
  float d = static_cast<float>(std::min({x, width - 1 - x, y, height - 1 - y}));
  const int r = kRingCornerRadius;
  std::optional<std::pair<int, int>> centre;
  if (x < r && y < r) centre = {r, r};
  else if (x >= width - r && y < r) centre = {width - 1 - r, r};
  else if (x < r && y >= height - r) centre = {r, height - 1 - r};
  else if (x >= width - r && y >= height - r) centre = {width - 1 - r, height - 1 - r};
  // In a corner square the depth is measured from the arc instead. With radius 10, pixel (0, 0)
  // lies 14.1 from the centre (10, 10) and is outside; (3, 3) lies 9.9 away, so d is 0.1 and alpha
  // 255; (5, 5) gives d = 2.9 and alpha 140.
  if (centre) {
    const float dx = static_cast<float>(centre->first - x), dy = static_cast<float>(centre->second - y);
    const float distance = std::sqrt(dx * dx + dy * dy);
    if (distance > static_cast<float>(r)) return 0;
    d = static_cast<float>(r) - distance;
  }
  if (d < 2.0f) return 255;
  if (d < 4.0f) return 140;
  return 0;
}

void paint_ring(std::span<std::uint8_t> bytes, int width, int height, Rgb color) {
  if (width < 1 || height < 1) return;
  // Dividing the size avoids a product of the sides that could overflow. A 10 × 10 picture needs
  // 400 bytes: 399 / 4 / 10 is 9, which is below 10, so nothing is drawn.
  if (bytes.size() / 4 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height)) return;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t alpha = ring_alpha(x, y, width, height);
      if (alpha == 0) continue;
      std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
      // Premultiplied means each channel is scaled by alpha: 200 at alpha 140 becomes 28000 / 255
      // = 109. Rows follow each other without padding.
      p[0] = static_cast<std::uint8_t>(color.blue * alpha / 255);
      p[1] = static_cast<std::uint8_t>(color.green * alpha / 255);
      p[2] = static_cast<std::uint8_t>(color.red * alpha / 255);
      p[3] = alpha;
    }
  }
}

}  // namespace quillmere::binding_overlay
