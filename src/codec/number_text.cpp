#include "codec/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quillmere::codec {

void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Shortest round-trip digits come from to_chars in scientific form: "d[.ddd]e[+-]XX".
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int ndigits = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[ndigits++] = *p;
    ++p;
  }
  int exp10 = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exp10);
  // `point` is where the decimal point goes, counted in digits from the first one.
  const int point = exp10 + 1;
  if (point > 0 && point <= 16) {
    if (ndigits <= point) {
      out.append(digits, ndigits);
      out.append(static_cast<std::size_t>(point - ndigits), '0');
      out.append(".0");
    } else {
      out.append(digits, point);
      out.push_back('.');
      out.append(digits + point, ndigits - point);
    }
  } else if (point <= 0 && point > -5) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, ndigits);
  } else {
    out.push_back(digits[0]);
    if (ndigits > 1) {
      out.push_back('.');
      out.append(digits + 1, ndigits - 1);
    }
    out.push_back('e');
    append_int(out, exp10);
  }
}

}  // namespace quillmere::codec
