// UTF-8 helpers of the codec: encoding one code point (the JSON reader's escapes, case folding
// of names) and telling well-formed characters from ill-formed bytes (the reader refuses those,
// the writers replace them).
#pragma once

#include <cstddef>
#include <string>

namespace quillmere::codec {

// Appends the 1- to 4-byte UTF-8 form of `cp`. The caller passes a scalar value (at most
// U+10FFFF, no surrogate); nothing is checked here.
void append_utf8(std::string& out, char32_t cp);

inline bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed character of 2 to 4 bytes at s (s < end, *s >= 0x80), or 0: no
// overlong form, no surrogate, nothing beyond U+10FFFF.
inline int utf8_sequence(const unsigned char* s, const unsigned char* end) {
  const unsigned char c = s[0];
  const std::ptrdiff_t left = end - s;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_utf8_continuation(s[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !is_utf8_continuation(s[1]) || !is_utf8_continuation(s[2])) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !is_utf8_continuation(s[1]) || !is_utf8_continuation(s[2]) || !is_utf8_continuation(s[3]))
      return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && s[1] > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Where utf8_sequence gives 0: the length of the maximal ill-formed subsequence at s (the lead
// byte and the continuation bytes that could still have begun a character), at least 1. Each
// such subsequence stands for one U+FFFD.
std::size_t utf8_ill_formed_length(const unsigned char* s, const unsigned char* end);

}  // namespace quillmere::codec
