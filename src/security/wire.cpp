/*
 * Reads little-endian integers and length-prefixed strings from a byte buffer, and refuses invalid
 * UTF-8 in text on both the writing and the reading side. Each read checks the bytes left before
 * moving pos_ over them, so short input gives an error rather than a read past the end.
 */
#include "security/wire.h"

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::security {

bool WireWriter::text(std::string_view s) {
  // Checked first, so refused text writes nothing.
  if (!utils::is_valid_utf8(s)) return false;
  bytes(s);
  return true;
}

Result<std::uint8_t> WireReader::u8() {
  if (remaining() < 1) return fail(truncated());
  return static_cast<std::uint8_t>(data_[pos_++]);
}

Result<std::uint32_t> WireReader::u32() {
  if (remaining() < 4) return fail(truncated());
  std::uint32_t v = 0;
  // Low byte first: 01 02 00 00 gives 513. The inner cast keeps a signed char such as 0x80 from
  // filling the high bits with ones.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
  pos_ += 4;
  return v;
}

Result<std::uint64_t> WireReader::u64() {
  if (remaining() < 8) return fail(truncated());
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
  pos_ += 8;
  return v;
}

Result<bool> WireReader::boolean() {
  auto b = u8();
  if (!b) return fail(b.error());
  if (*b > 1) return fail(fmt::format("invalid value: {}, expected a boolean", *b));
  return *b == 1;
}

Result<std::string> WireReader::bytes() {
  auto n = u64();
  if (!n) return fail(n.error());
  // Compared in 64 bits before the cast to size_t, so a huge length fails here before any
  // allocation.
  if (*n > remaining()) return fail(truncated());
  std::string out(data_.substr(pos_, static_cast<std::size_t>(*n)));
  pos_ += static_cast<std::size_t>(*n);
  return out;
}

Result<std::string> WireReader::text() {
  auto s = bytes();
  if (!s) return s;
  if (!utils::is_valid_utf8(*s)) return fail("invalid UTF-8 in text");
  return s;
}

Result<std::uint32_t> WireReader::variant(std::uint32_t count, std::string_view what) {
  auto v = u32();
  if (!v) return v;
  if (*v >= count) return fail(fmt::format("invalid value: {}, expected variant index 0 <= i < {} of {}", *v, count, what));
  return v;
}

}  // namespace quillmere::security
