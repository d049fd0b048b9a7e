/*
 * Converts between raw bytes and the values the session works with, in both directions: device
 * stream headers and H.264 payloads into view messages, and page input frames into control
 * messages. The functions keep no state, so they can be called from several threads at once. Input
 * frames are checked for exact length and range and rejected whole, whereas the stream helpers
 * rely on the caller having buffered enough bytes.
 */
#include "device_stream/wire.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::device_stream {

namespace {

// Reads `n` bytes, at most 8, as a big-endian number. The caller makes sure `at + n` lies inside
// `b`.
std::uint64_t be(std::string_view b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Writes the low `n` bytes of `v`, highest first, and drops the bits above: put(out, 0x1234, 4)
// appends 00 00 12 34.
void put(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The position of the next start code at or after `from`, and its length; npos when none.
std::pair<std::size_t, std::size_t> next_start(std::string_view d, std::size_t from) {
  for (std::size_t i = from; i + 3 <= d.size(); ++i) {
    if (d[i] != 0 || d[i + 1] != 0) continue;
    if (d[i + 2] == 1) return {i, 3};
    // Taking the four-byte form whole keeps its leading zero out of the unit before it.
    if (i + 4 <= d.size() && d[i + 2] == 0 && d[i + 3] == 1) return {i, 4};
  }
  return {std::string_view::npos, 0};
}

std::optional<double> be_double(std::string_view b, std::size_t at) {
  const std::uint64_t bits = be(b, at, 8);
  return std::bit_cast<double>(bits);
}

// Accepts text that the lossy conversion returns unchanged, that is, with nothing replaced.
bool valid_utf8(std::string_view s) { return utils::utf8_lossy(s) == s; }

}  // namespace

// The top bit marks a session packet, with the width in bytes 4 to 7 and the height in 8 to 11.
// Otherwise bit 62 is the configuration flag, bit 61 the key flag and the low 61 bits the time
// stamp: 20 00 00 00 00 00 03 E8 00 00 00 64 is a key frame at 1000 with 100 bytes to follow.
StreamHeader parse_stream_header(std::string_view h) {
  if (static_cast<unsigned char>(h[0]) & 0x80)
    return SessionPacket{static_cast<std::uint32_t>(be(h, 4, 4)), static_cast<std::uint32_t>(be(h, 8, 4))};
  const std::uint64_t w = be(h, 0, 8);
  return MediaPacket{(w >> 62 & 1) != 0, (w >> 61 & 1) != 0, w & 0x1FFFFFFFFFFFFFFFULL,
                     static_cast<std::uint32_t>(be(h, 8, 4))};
}

// Cuts at start codes and drops them: 00 00 01 67 AA 00 00 00 01 68 BB gives 67 AA (type 7) and 68
// BB (type 8). Bytes before the first start code are skipped, and two codes in a row yield no
// empty unit.
std::vector<Nal> split_annexb_nals(std::string_view d) {
  std::vector<Nal> out;
  std::size_t p = 0;
  while (p < d.size()) {
    auto [at, len] = next_start(d, p);
    if (at == std::string_view::npos) break;
    const std::size_t begin = at + len;
    auto [end, unused] = next_start(d, begin);
    if (end == std::string_view::npos) end = d.size();
    if (end > begin) out.push_back({static_cast<unsigned char>(d[begin]) & 0x1F, std::string(d.substr(begin, end - begin))});
    p = end;
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> extract_sps_pps(std::string_view data) {
  std::optional<std::string> sps, pps;
  for (Nal& n : split_annexb_nals(data)) {
    if (n.type == 7) sps = std::move(n.unit);
    else if (n.type == 8) pps = std::move(n.unit);
  }
  if (!sps || !pps) return std::nullopt;
  return std::pair{std::move(*sps), std::move(*pps)};
}

// Replaces each start code with a 4-byte length, so the unit 67 AA becomes 00 00 00 02 67 AA. The
// result is empty when no unit is found, which read_stream relies on.
std::string annexb_to_avcc(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const Nal& n : split_annexb_nals(data)) {
    put(out, n.unit.size(), 4);
    out += n.unit;
  }
  return out;
}

std::string config_message(std::uint32_t width, std::uint32_t height, std::string_view sps, std::string_view pps) {
  std::string m(1, '\x01');
  put(m, width, 4);
  put(m, height, 4);
  put(m, sps.size(), 4);
  m += sps;
  put(m, pps.size(), 4);
  m += pps;
  return m;
}

std::string frame_message(bool key_frame, std::uint64_t pts, std::string_view avcc) {
  std::string m;
  // The 10 bytes are the message type, the key flag and the 8-byte time stamp.
  m.reserve(avcc.size() + 10);
  m.push_back('\x02');
  m.push_back(key_frame ? '\x01' : '\x00');
  put(m, pts, 8);
  m += avcc;
  return m;
}

std::string size_message(std::uint32_t width, std::uint32_t height) {
  std::string m(1, '\x04');
  put(m, width, 4);
  put(m, height, 4);
  return m;
}

std::string ended_message(std::string_view reason) {
  std::string m(1, '\x05');
  put(m, reason.size(), 4);
  m += reason;
  return m;
}

std::optional<Touch> parse_touch_frame(std::string_view b) {
  // Type, action and two 8-byte doubles make 18.
  if (b.size() != 18 || b[0] != 3) return std::nullopt;
  const double x = *be_double(b, 2);
  const double y = *be_double(b, 10);
  // NaN fails both comparisons.
  if (!(x >= 0.0 && x <= 1.0) || !(y >= 0.0 && y <= 1.0)) return std::nullopt;
  // Maps 0.0 to 1.0 onto 0 to 65535, rounding halves up: 0.5 gives 32767.5 and so 32768.
  return Touch{static_cast<std::uint8_t>(b[1]), static_cast<std::uint32_t>(std::round(x * 65535.0)),
               static_cast<std::uint32_t>(std::round(y * 65535.0))};
}

std::optional<std::string> parse_text_frame(std::string_view b) {
  if (b.size() < 5 || b[0] != 6) return std::nullopt;
  const std::uint64_t n = be(b, 1, 4);
  // The declared length must match the frame exactly, so neither a short frame nor trailing bytes
  // get through. The limit counts bytes, not characters.
  if (n < 1 || n > kTextMax || b.size() != n + 5) return std::nullopt;
  std::string_view text = b.substr(5);
  if (!valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::pair<std::uint8_t, std::int32_t>> parse_keycode_frame(std::string_view b) {
  if (b.size() != 6 || b[0] != 7) return std::nullopt;
  return std::pair{static_cast<std::uint8_t>(b[1]), static_cast<std::int32_t>(static_cast<std::uint32_t>(be(b, 2, 4)))};
}

std::pair<std::uint32_t, std::uint32_t> scale_point(std::uint32_t nx, std::uint32_t ny, std::uint32_t width,
                                                    std::uint32_t height) {
  // Also keeps `width - 1` below from wrapping around at zero.
  if (width == 0 || height == 0) return {0, 0};
  // Computed in 64 bits, as the product can exceed 32. At width 1280, 32768 gives 640, while 65535
  // gives 1280, one past the last column, and is clamped to 1279.
  std::uint64_t x = std::uint64_t{width} * nx / 65535;
  std::uint64_t y = std::uint64_t{height} * ny / 65535;
  return {static_cast<std::uint32_t>(std::min<std::uint64_t>(x, width - 1)),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(y, height - 1))};
}

std::string build_touch_message(std::uint8_t action, std::uint32_t nx, std::uint32_t ny, std::uint32_t width,
                                std::uint32_t height) {
  auto [x, y] = scale_point(nx, ny, width, height);
  std::string m(1, '\x02');
  m.push_back(static_cast<char>(action));
  put(m, 0xFFFFFFFFFFFFFFFEULL, 8);
  put(m, x, 4);
  put(m, y, 4);
  put(m, width & 0xFFFF, 2);
  put(m, height & 0xFFFF, 2);
  // The pressure: none for action 1, full for every other action.
  put(m, action == 1 ? 0 : 0xFFFF, 2);
  put(m, 0, 4);
  put(m, 0, 4);
  return m;
}

std::string build_keycode_control_message(std::uint8_t action, std::int32_t keycode, std::int32_t repeat,
                                          std::int32_t meta_state) {
  // Built by count, because a string made from the literal "\x00" would be empty.
  std::string m(1, '\x00');
  m.push_back(static_cast<char>(action));
  put(m, static_cast<std::uint32_t>(keycode), 4);
  put(m, static_cast<std::uint32_t>(repeat), 4);
  put(m, static_cast<std::uint32_t>(meta_state), 4);
  return m;
}

// parse_text_frame applies the same limits to page input; these checks also cover callers that
// reach inject_text_on directly.
Result<std::string> build_text_control_message(std::string_view text) {
  if (text.empty()) return fail("the text injection refuses an empty payload");
  if (text.size() > kTextMax)
    return fail(fmt::format("the text is {} bytes, beyond the mirroring server's text limit of {} — refused, never truncated",
                            text.size(), kTextMax));
  std::string m(1, '\x01');
  put(m, text.size(), 4);
  m += text;
  return m;
}

}  // namespace quillmere::device_stream
