/*
 * Changes letter case one code point at a time, for whole texts or for the first character only.
 * Bytes that are not valid UTF-8 come back as they were, so neither function fails or loses data.
 */
#include "identity/unicode_case.h"

#include <cwctype>
#include <locale.h>

#include "codec/utf8.h"
#include "user/text_case.h"
#include "utils/utf8.h"

namespace quillmere::identity {

namespace {

// Reads the length from the lead byte, so the text must not be empty: 0x41 gives 1, 0xC3 gives 2,
// 0xE2 gives 3. The result is capped at the text's size for a sequence cut short.
std::size_t first_code_point_length(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return len > s.size() ? s.size() : len;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  if (!utils::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : user::unicode_lower(text)) codec::append_utf8(out, cp);
  return out;
}

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t len = first_code_point_length(text);
  const std::string_view head = text.substr(0, len);
  std::string out;
  if (len == 1) {
    const char c = head[0];
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  } else if (utils::is_valid_utf8(head)) {
    // Created once and kept for the life of the process. If the locale is unavailable, the
    // character stays as it is.
    static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const auto b0 = static_cast<unsigned char>(head[0]);
    // For "é" (C3 A9) this starts with 3, and the loop gives 3 * 64 + 41 = 233; its capital is
    // 201, written as C3 89.
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(head[k]) & 0x3F);
    const char32_t upper = loc ? static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), loc)) : cp;
    codec::append_utf8(out, upper);
  } else {
    out += head;
  }
  out += text.substr(len);
  return out;
}

}  // namespace quillmere::identity
