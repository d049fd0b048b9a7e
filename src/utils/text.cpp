/*
 * Trims, splits, counts and escapes UTF-8 text. The white space functions and code_points read
 * characters through decode_at, which reports at least one byte even for malformed input, so their
 * scans always advance. Trimmed texts and words are views into the caller's text and must not
 * outlive it, while the functions that rewrite text return new strings.
 */
#include "utils/text.h"

#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace quillmere::utils {

namespace {

// Decodes the character starting at `i`; returns its length in bytes (1 for a malformed byte,
// which is then never treated as white space).
size_t decode_at(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  // The top bits of the lead byte give the length; 0 marks a byte that cannot start a character,
  // such as a stray continuation byte.
  size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  // The length is checked against the end before the loop reads on, so a character cut off at the
  // end of the text counts as malformed.
  if (len == 0 || i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

}  // namespace

bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_whitespace_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    size_t len = decode_at(text, i, cp);
    if (!is_unicode_whitespace(cp)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_whitespace_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last character.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    uint32_t cp;
    size_t len = decode_at(text, start, cp);
    // The decoded character must end exactly at end; otherwise the tail is malformed and is kept.
    // For "a" followed by E3 80 80 (U+3000), start steps back from 3 to 1, the length is 3, and
    // end becomes 1.
    if (start + len != end || !is_unicode_whitespace(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_whitespace(std::string_view text) { return trim_whitespace_end(trim_whitespace_start(text)); }

size_t utf8_char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the comparison below; as
    // unsigned they are copied unchanged, which keeps multi-byte characters whole.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // The high four bits come first, so byte 0x1B is written as \x1b.
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // A character takes at least one byte, so the byte count is enough room for the code points.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    i += decode_at(text, i, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

bool is_unicode_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  // Created once, on the first non-ASCII query, and kept for the life of the process. Naming the
  // locale makes the answer independent of the global one; if it cannot be created, non-ASCII
  // characters count as neither letter nor digit.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!loc) return false;
  return iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  // start is npos between words and otherwise the offset where the current word began: "ab  cd"
  // gives words from offsets 0 and 4.
  size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    uint32_t cp;
    const size_t len = decode_at(text, i, cp);
    if (is_unicode_whitespace(cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A word that runs to the end of the text has no white space after it to close it in the loop.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view word : split_words(text)) {
    // A separator goes in only before the second and later words, so the result has no blank at
    // either end.
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace quillmere::utils
