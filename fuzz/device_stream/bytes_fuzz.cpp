// The device's stream bytes and the viewers' input frames: NAL splitting, the SPS/PPS pick, the
// Annex-B to length-prefixed conversion, the stream header and the three input decoders. None may
// fail; every unit is a part of the input, and the conversion keeps every unit's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_stream/wire.h"

namespace ds = quillmere::device_stream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  for (const ds::Nal& n : ds::split_annexb_nals(in)) {
    if (n.unit.empty() || in.find(n.unit) == std::string_view::npos) __builtin_trap();
    total += 4 + n.unit.size();
  }
  if (ds::annexb_to_avcc(in).size() != total) __builtin_trap();
  (void)ds::extract_sps_pps(in);
  if (size >= 12) (void)ds::parse_stream_header(in.substr(0, 12));
  if (auto t = ds::parse_touch_frame(in); t && (t->nx > 65535 || t->ny > 65535)) __builtin_trap();
  if (auto text = ds::parse_text_frame(in); text && (text->empty() || text->size() > ds::kTextMax)) __builtin_trap();
  (void)ds::parse_keycode_frame(in);
  return 0;
}
