// The ring's colour parser and its pixels.
#include <gtest/gtest.h>

#include <vector>

#include "binding_overlay/ring.h"

namespace quillmere::binding_overlay {
namespace {

TEST(ParseHex, SixDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
  };
  const Case cases[] = {
      {"#ff8800", Rgb{255, 136, 0}}, {"  #ff8800 \n", Rgb{255, 136, 0}}, {"##FF8800", Rgb{255, 136, 0}},
      {"00aAfF", Rgb{0, 170, 255}},  {"#f80", std::nullopt},             {"#ff880080", std::nullopt},
      {"red", std::nullopt},         {"#gg0000", std::nullopt},          {"", std::nullopt},
      {"#ff 800", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex(c.text), c.rgb) << c.text;
}

TEST(PaintRing, OpaqueOuterBandTranslucentInnerBandRoundCorners) {
  const int w = 30, h = 20;
  std::vector<std::uint8_t> bytes(w * h * 4, 0);
  paint_ring(bytes, w, h, Rgb{255, 0, 0});
  auto px = [&](int x, int y) {
    const auto* p = &bytes[(y * w + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(15, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(px(15, 2), (std::vector<int>{0, 0, 140, 140}));
  EXPECT_EQ(px(15, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(px(0, 0), (std::vector<int>{0, 0, 0, 0}));  // outside the rounded corner
  EXPECT_EQ(px(3, 3)[3], 255);                           // sqrt(98) from the corner centre
  EXPECT_EQ(px(15, 19)[3], 255);
  EXPECT_EQ(px(29, 10)[3], 0);  // the corner boxes of a 20-high picture meet: off the rounded corner
  EXPECT_EQ(px(15, 10)[3], 0);

  // Too small a picture, or a range shorter than the picture, is left alone.
  std::vector<std::uint8_t> one(4, 7);
  paint_ring(one, 1, 1, Rgb{255, 255, 255});
  EXPECT_EQ(one, std::vector<std::uint8_t>(4, 7));
  std::vector<std::uint8_t> short_range(w * h * 4 - 1, 0);
  paint_ring(short_range, w, h, Rgb{255, 0, 0});
  EXPECT_EQ(short_range, std::vector<std::uint8_t>(w * h * 4 - 1, 0));
  paint_ring(short_range, 0, 5, Rgb{255, 0, 0});
  paint_ring(short_range, -3, 5, Rgb{255, 0, 0});
}

}  // namespace
}  // namespace quillmere::binding_overlay
