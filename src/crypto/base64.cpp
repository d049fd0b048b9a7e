/*
 * Encodes and decodes base64 in the padded standard alphabet and the unpadded URL alphabet. The
 * decoders collect six bits per character in an accumulator and emit a byte whenever eight are
 * there, refusing foreign characters, impossible lengths and leftover bits that are not zero. The
 * in-place decoder adds a table-driven fast path that handles eight characters at a time and hands
 * the rest to the same character loop. All tables are built at compile time.
 */
#include "crypto/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace quillmere::crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Character -> value, -1 outside the alphabet.
constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
  // One entry for each byte value, so a lookup by unsigned char needs no range check.
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kTable = make_table(kAlphabet);
constexpr auto kUrlTable = make_table(kUrlAlphabet);

// Character -> its six bits already in place for position `shift` of a group of four, with
// kNotInAlphabet for a character outside the alphabet: one OR of four look-ups gives a group's
// 24 bits, and the marker survives it.
constexpr std::uint32_t kNotInAlphabet = 0x01000000u;
// Bit 24 lies just above the 24 data bits, so it cannot collide with them. 'B' has the value 1 and
// becomes 0x40000 in the first position (shift 18).
constexpr std::array<std::uint32_t, 256> make_shifted_table(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (auto& v : t) v = kNotInAlphabet;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << shift;
  return t;
}
constexpr auto kAt0 = make_shifted_table(18);
constexpr auto kAt1 = make_shifted_table(12);
constexpr auto kAt2 = make_shifted_table(6);
constexpr auto kAt3 = make_shifted_table(0);

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte fills two characters, the second padded with four zero bits: "M" (0x4D) gives the
  // values 19 and 16, so "TQ==".
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid length");
  size_t pad = 0;
  // At most two closing '=' count as padding. A third one stays among the data characters and is
  // refused in the loop as invalid padding.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const size_t data_chars = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_chars; ++i) {
    std::int8_t v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      if (text[i] == '=') return fail("invalid padding");
      return fail(fmt::format("invalid character at offset {}", i));
    }
    // Old bits simply shift out at the top of the unsigned accumulator; only the lowest `bits`
    // bits, at most 12, still matter.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The unused bits of the last character must be zero, so that each byte string has one accepted
  // spelling: "TQ==" decodes to "M", while "TR==" leaves the bits 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("non-zero trailing bits");
  return out;
}

// After a failure found while decoding, the string keeps its length but its front may already hold
// decoded bytes, so callers must not use it as the original text.
Status base64_decode_in_place(std::string& text) {
  const size_t n = text.size();
  if (n % 4 != 0) return fail("invalid length");
  size_t pad = 0;
  if (n != 0 && text.back() == '=') pad = (n >= 2 && text[n - 2] == '=') ? 2 : 1;
  const size_t data_chars = n - pad;
  char* s = text.data();
  auto value = [&](size_t i) { return kTable[static_cast<unsigned char>(s[i])]; };
  size_t i = 0;
  size_t o = 0;  // o <= i * 3 / 4 throughout: the write never overtakes the read
  // Two whole groups of four at a time first (both read before either is written); a pair with
  // anything outside the alphabet goes to the character-wise loop below, which names the
  // offending character.
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  for (; i + 8 <= data_chars; i += 8) {
    const std::uint32_t x = kAt0[u[i]] | kAt1[u[i + 1]] | kAt2[u[i + 2]] | kAt3[u[i + 3]];
    const std::uint32_t y = kAt0[u[i + 4]] | kAt1[u[i + 5]] | kAt2[u[i + 6]] | kAt3[u[i + 7]];
    // Leaves i at the start of the pair, so the loop below reports the right offset. Whole groups
    // leave no bits over, which is why that loop can start with an empty accumulator.
    if ((x | y) & kNotInAlphabet) break;
    s[o] = static_cast<char>(x >> 16);
    s[o + 1] = static_cast<char>(x >> 8);
    s[o + 2] = static_cast<char>(x);
    s[o + 3] = static_cast<char>(y >> 16);
    s[o + 4] = static_cast<char>(y >> 8);
    s[o + 5] = static_cast<char>(y);
    o += 6;
  }
  std::uint32_t acc = 0;
  int bits = 0;
  for (; i < data_chars; ++i) {
    const std::int8_t v = value(i);
    if (v < 0) {
      if (s[i] == '=') return fail("invalid padding");
      return fail(fmt::format("invalid character at offset {}", i));
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      s[o++] = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("non-zero trailing bits");
  // Only now is the string shortened to the decoded bytes; until here its tail still holds encoded
  // text.
  text.resize(o);
  return {};
}

// Encodes with the standard alphabet first, then strips the padding and swaps the two characters
// that differ.
std::string base64url_encode_nopad(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& ch : out) {
    if (ch == '+') ch = '-';
    else if (ch == '/') ch = '_';
  }
  return out;
}

Result<std::string> base64url_decode_nopad(std::string_view text) {
  // A single leftover character carries six bits, too few for a byte. Two or three leftover
  // characters give one or two bytes, hence the 2 extra in the reserve.
  if (text.size() % 4 == 1) return fail("invalid length");
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::int8_t v = kUrlTable[static_cast<unsigned char>(text[i])];
    // '=' is not in this alphabet, so padded input is refused here as well.
    if (v < 0) return fail(fmt::format("invalid character at offset {}", i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("non-zero trailing bits");
  return out;
}

}  // namespace quillmere::crypto
