// The mirroring's bytes: stream headers, NAL units, view messages, input frames and control
// messages, each checked against hand-written bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "device_stream/wire.h"

namespace quillmere::device_stream {
namespace {

// Each test feeds hand-written bytes to a parser, or compares a builder's output with them, so a
// mistake shared by both directions can't cancel itself out. The helpers at the top spell out the
// frames a viewer would send, and multi-byte fields are big-endian. The touch, text and key tests
// also pass a parsed frame on to the matching control message builder, which is the path an input
// event takes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

std::string be_double(double d) {
  std::uint64_t v = std::bit_cast<std::uint64_t>(d);
  std::string s;
  for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// Two bytes and two doubles make 18 bytes, the only length the parser is shown to accept.
std::string touch(int action, double x, double y) { return bytes({3, action}) + be_double(x) + be_double(y); }

TEST(StreamHeader, SessionAndMediaPackets) {
  // The top bit of the first byte marks a session packet. Width is 0x02D0 = 2 * 256 + 208 = 720,
  // height 0x0500 = 1280.
  auto s = parse_stream_header(bytes({0x80, 0, 0, 0, 0, 0, 2, 0xD0, 0, 0, 5, 0}));
  ASSERT_TRUE(std::holds_alternative<SessionPacket>(s));
  EXPECT_EQ(std::get<SessionPacket>(s).width, 720u);
  EXPECT_EQ(std::get<SessionPacket>(s).height, 1280u);
  // With the top bit clear, 0x60 sets both flags at once, and neither flag may leak into the pts
  // read from the same eight bytes.
  auto m = std::get<MediaPacket>(parse_stream_header(bytes({0x60, 0, 0, 0, 0, 0, 0, 9, 0, 0, 1, 0})));
  EXPECT_TRUE(m.config);
  EXPECT_TRUE(m.key_frame);
  EXPECT_EQ(m.pts, 9u);
  EXPECT_EQ(m.size, 256u);
}

TEST(Nal, SplitConvertAndPickUnits) {
  // Four zeros precede the second 1. Three belong to its start code and the first stays with the
  // unit before it, which therefore has length 3.
  const std::string in = bytes({0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 0, 1, 0x41, 0xBB});
  EXPECT_EQ(annexb_to_avcc(in), bytes({0, 0, 0, 3, 0x65, 0xAA, 0, 0, 0, 0, 2, 0x41, 0xBB}));
  EXPECT_EQ(annexb_to_avcc(bytes({1, 2, 3})), "");
  // Two units of type 0x67 are given, and the later one wins.
  auto units = extract_sps_pps(bytes({0, 0, 1, 0x67, 1, 0, 0, 1, 0x67, 2, 0, 0, 1, 0x68, 3}));
  ASSERT_TRUE(units);
  EXPECT_EQ(units->first, bytes({0x67, 2}));
  EXPECT_EQ(units->second, bytes({0x68, 3}));
  EXPECT_FALSE(extract_sps_pps(bytes({0, 0, 1, 0x67, 1})));
}

TEST(ViewMessages, Layouts) {
  EXPECT_EQ(size_message(720, 1280), bytes({4, 0, 0, 2, 0xD0, 0, 0, 5, 0}));
  EXPECT_EQ(ended_message("ab"), bytes({5, 0, 0, 0, 2, 'a', 'b'}));
  EXPECT_EQ(config_message(1, 2, "S", "P"), bytes({1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 'S', 0, 0, 0, 1, 'P'}));
  EXPECT_EQ(frame_message(true, 5, "x"), bytes({2, 1, 0, 0, 0, 0, 0, 0, 0, 5, 'x'}));
}

TEST(Touch, DecodeScaleAndBuild) {
  auto t = parse_touch_frame(touch(0, 1.0, 0.0));
  ASSERT_TRUE(t);
  const std::string m = build_touch_message(t->action, t->nx, t->ny, 720, 1280);
  ASSERT_EQ(m.size(), 32u);
  EXPECT_EQ(m.substr(0, 10), bytes({2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(m.substr(10, 8), bytes({0, 0, 2, 0xCF, 0, 0, 0, 0}));  // x 719, y 0
  EXPECT_EQ(m.substr(18, 4), bytes({2, 0xD0, 5, 0}));               // 720 x 1280
  EXPECT_EQ(m.substr(22, 2), bytes({0xFF, 0xFF}));
  // Action 1 carries zero in this field, while actions 0 and 2 carry 0xFFFF.
  EXPECT_EQ(build_touch_message(1, 0, 0, 720, 1280).substr(22, 2), bytes({0, 0}));
  EXPECT_EQ(build_touch_message(2, 0, 0, 720, 1280).substr(22, 2), bytes({0xFF, 0xFF}));
  EXPECT_FALSE(parse_touch_frame(touch(0, 1.5, 0.0)));
  EXPECT_FALSE(parse_touch_frame(touch(0, std::nan(""), 0.0)));
  EXPECT_FALSE(parse_touch_frame(touch(0, 0.5, 0.5).substr(0, 17)));
  EXPECT_EQ(scale_point(32768, 0, 720, 1280).first, 360u);
  EXPECT_EQ(scale_point(5, 5, 0, 1280), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

TEST(TextAndKeys, FramesAndMessages) {
  auto text = parse_text_frame(bytes({6, 0, 0, 0, 3, 'a', 'b', 'c'}));
  ASSERT_TRUE(text);
  EXPECT_EQ(*build_text_control_message(*text), bytes({1, 0, 0, 0, 3, 'a', 'b', 'c'}));
  EXPECT_FALSE(parse_text_frame(bytes({6, 0, 0, 0, 3, 'a', 'b', 'c', 'd'})));
  // The length prefix matches the text here (0x012D = 301), so only the limit of 300 can refuse
  // it.
  EXPECT_FALSE(parse_text_frame(bytes({6, 0, 0, 1, 0x2D}) + std::string(301, 'a')));
  EXPECT_TRUE(parse_text_frame(bytes({6, 0, 0, 1, 0x2C}) + std::string(300, 'a')));
  // The length is right, but 0xFF never occurs in UTF-8.
  EXPECT_FALSE(parse_text_frame(bytes({6, 0, 0, 0, 1, 0xFF})));
  EXPECT_EQ(build_text_control_message("").error(), "the text injection refuses an empty payload");
  EXPECT_FALSE(build_text_control_message(std::string(301, 'a')));
  auto key = parse_keycode_frame(bytes({7, 0, 0, 0, 0, 0x42}));
  ASSERT_TRUE(key);
  EXPECT_EQ(build_keycode_control_message(key->first, key->second, 0, 0),
            bytes({0, 0, 0, 0, 0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(parse_keycode_frame(bytes({7, 0, 0, 0, 0, 0x42, 0})));
}

}  // namespace
}  // namespace quillmere::device_stream
