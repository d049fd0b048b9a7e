// The bytes of the mirroring: the device's video stream (a codec id, then 12-byte headers of
// session and media packets), the view messages sent to the page, the control messages written
// to the device, and the page's input frames. All integers big-endian.
//
// View messages: 1 codec configuration (width, height, SPS, PPS, each unit length-prefixed),
// 2 video frame (key flag, 61-bit time stamp, length-prefixed NAL units), 4 video size,
// 5 stream ended (reason).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quillmere::device_stream {

inline constexpr std::uint32_t kCodecH264 = 0x68323634;
inline constexpr std::uint32_t kMaxPayload = 0x1000000;
inline constexpr std::uint32_t kMaxSize = 1280;
inline constexpr std::size_t kTextMax = 300;

struct SessionPacket {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct MediaPacket {
  bool config = false;
  bool key_frame = false;
  std::uint64_t pts = 0;
  std::uint32_t size = 0;
};
using StreamHeader = std::variant<SessionPacket, MediaPacket>;

// `h` is exactly 12 bytes.
StreamHeader parse_stream_header(std::string_view h);

struct Nal {
  int type = 0;
  std::string unit;
};
std::vector<Nal> split_annexb_nals(std::string_view data);
// The last SPS (7) and the last PPS (8), or none when either is missing.
std::optional<std::pair<std::string, std::string>> extract_sps_pps(std::string_view data);
std::string annexb_to_avcc(std::string_view data);

std::string config_message(std::uint32_t width, std::uint32_t height, std::string_view sps, std::string_view pps);
std::string frame_message(bool key_frame, std::uint64_t pts, std::string_view avcc);
std::string size_message(std::uint32_t width, std::uint32_t height);
std::string ended_message(std::string_view reason);

// Input frames from the page.
struct Touch {
  std::uint8_t action = 0;
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
};
std::optional<Touch> parse_touch_frame(std::string_view bytes);
std::optional<std::string> parse_text_frame(std::string_view bytes);
std::optional<std::pair<std::uint8_t, std::int32_t>> parse_keycode_frame(std::string_view bytes);

std::pair<std::uint32_t, std::uint32_t> scale_point(std::uint32_t nx, std::uint32_t ny, std::uint32_t width,
                                                    std::uint32_t height);
std::string build_touch_message(std::uint8_t action, std::uint32_t nx, std::uint32_t ny, std::uint32_t width,
                                std::uint32_t height);
std::string build_keycode_control_message(std::uint8_t action, std::int32_t keycode, std::int32_t repeat,
                                          std::int32_t meta_state);
Result<std::string> build_text_control_message(std::string_view text);

}  // namespace quillmere::device_stream
