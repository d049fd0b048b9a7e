/*
 * Decodes UTF-8 into code points and lower-cases each as it goes, shifting ASCII letters
 * arithmetically and mapping the rest through a C.UTF-8 locale, independent of the process's own
 * locale.
 */
#include "user/text_case.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace quillmere::user {
namespace {

locale_t utf8_locale() {
  static locale_t loc = [] {
    // If this fails, the null is kept and non-ASCII letters pass through unchanged.
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// Decodes one code point of well-formed UTF-8 at `i`, advancing it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence cut short by the end of the text yields its lead byte alone, so no read passes the
  // end.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // The bytes C3 89 give (0x03 << 6) | 0x09 = 0xC9.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

}  // namespace

std::u32string unicode_lower(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    } else if (loc) {
      cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    }
    out.push_back(cp);
  }
  return out;
}

}  // namespace quillmere::user
