#include "codec/text_reader.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "codec/errors.h"
#include "codec/number_text.h"
#include "codec/utf8.h"

namespace quillmere::codec {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t has_zero_byte(std::uint64_t x) { return (x - kOnes) & ~x & kHighs; }

// True when none of the 8 bytes needs a closer look inside a string: all are ASCII, none is a
// control character, a quote or a backslash.
inline bool plain8(const char* s) {
  std::uint64_t x;
  std::memcpy(&x, s, 8);
  const std::uint64_t special = (x & kHighs) | has_zero_byte(x ^ (kOnes * '"')) |
                                has_zero_byte(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x & kHighs);
  return special == 0;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a number token the grammar has already checked; the slow path handles values that
// from_chars reports out of range (overflow stays an error, underflow gives 0 or a subnormal).
bool to_double(const char* b, const char* e, double& out) {
  auto res = std::from_chars(b, e, out, std::chars_format::general);
  if (res.ec == std::errc()) return true;
  std::string token(b, e);
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  out = strtod_l(token.c_str(), nullptr, c_locale);
  return std::isfinite(out);
}

}  // namespace

std::unexpected<std::string> TextReader::fail_after(std::size_t consumed, std::string_view message) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string text(message);
  text.append(" at line ");
  append_uint(text, line);
  text.append(" column ");
  append_uint(text, consumed - line_start);
  return std::unexpected<std::string>(std::move(text));
}

std::unexpected<std::string> TextReader::fail_at(const char* at, std::string_view message) const {
  return fail_after(at < end_ ? static_cast<std::size_t>(at - begin_) + 1 : static_cast<std::size_t>(end_ - begin_),
                    message);
}

std::unexpected<std::string> TextReader::fail(std::string message) const {
  return fail_after(static_cast<std::size_t>(p_ - begin_), message);
}

std::unexpected<std::string> TextReader::fail_at_key(std::string message) const {
  const char* at = key_end_ ? key_end_ : p_;
  return fail_after(static_cast<std::size_t>(at - begin_), message);
}

Status TextReader::enter() {
  if (++depth_ > kMaxDepth) return fail_at(p_, "recursion limit exceeded");
  ++p_;
  return {};
}

Status TextReader::scan_string(std::string* out) {
  // p_ stands at the opening quote.
  const char* s = p_ + 1;
  const char* run = s;
  for (;;) {
    while (end_ - s >= 8 && plain8(s)) s += 8;
    if (s == end_) return fail_at(end_, "EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"') {
      if (out) out->append(run, s);
      p_ = s + 1;
      return {};
    }
    if (c == '\\') {
      if (out) out->append(run, s);
      ++s;
      if (s == end_) return fail_at(end_, "EOF while parsing a string");
      char simple = 0;
      switch (*s) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return fail_at(s, "invalid escape");
      }
      if (simple) {
        if (out) out->push_back(simple);
        run = ++s;
        continue;
      }
      auto hex4 = [&](const char* at, std::uint32_t& cp) -> Status {
        cp = 0;
        for (int i = 0; i < 4; ++i) {
          if (at + i >= end_) return fail_at(end_, "EOF while parsing a string");
          const int h = hex_value(at[i]);
          if (h < 0) return fail_at(at + i, "invalid escape");
          cp = cp * 16 + static_cast<std::uint32_t>(h);
        }
        return {};
      };
      std::uint32_t cp;
      if (auto st = hex4(s + 1, cp); !st) return st;
      s += 5;  // past "uXXXX"
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(s - 1, "lone trailing surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (s == end_) return fail_at(end_, "EOF while parsing a string");
        if (*s != '\\') return fail_at(s, "lone leading surrogate in hex escape");
        if (s + 1 == end_) return fail_at(end_, "EOF while parsing a string");
        if (s[1] != 'u') return fail_at(s + 1, "lone leading surrogate in hex escape");
        std::uint32_t low;
        if (auto st = hex4(s + 2, low); !st) return st;
        if (low < 0xDC00 || low > 0xDFFF) return fail_at(s + 5, "lone leading surrogate in hex escape");
        s += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) append_utf8(*out, cp);
      run = s;
      continue;
    }
    if (c < 0x20) return fail_at(s, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      const int n = utf8_sequence(reinterpret_cast<const unsigned char*>(s),
                                  reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return fail_at(s, "invalid UTF-8 in string");
      s += n;
      continue;
    }
    ++s;
  }
}

Status TextReader::scan_literal(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (p_ + i >= end_) return fail_at(end_, "EOF while parsing a value");
    if (p_[i] != word[i]) return fail_at(p_ + i, "expected value");
  }
  p_ += word.size();
  return {};
}

Result<Number> TextReader::scan_number() {
  const char* s = p_;
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  }
  if (s == end_) return fail_at(end_, "EOF while parsing a value");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (*s == '0') {
    ++s;
    if (s < end_ && is_digit(*s)) return fail_at(s, "invalid number");
  } else if (is_digit(*s)) {
    while (s < end_ && is_digit(*s)) {
      const std::uint64_t d = static_cast<std::uint64_t>(*s - '0');
      if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
      magnitude = magnitude * 10 + d;
      ++s;
    }
  } else {
    return fail_at(s, "invalid number");
  }
  bool is_float = false;
  if (s < end_ && *s == '.') {
    ++s;
    if (s == end_) return fail_at(end_, "EOF while parsing a value");
    if (!is_digit(*s)) return fail_at(s, "invalid number");
    while (s < end_ && is_digit(*s)) ++s;
    is_float = true;
  }
  if (s < end_ && (*s == 'e' || *s == 'E')) {
    ++s;
    if (s < end_ && (*s == '+' || *s == '-')) ++s;
    if (s == end_) return fail_at(end_, "EOF while parsing a value");
    if (!is_digit(*s)) return fail_at(s, "invalid number");
    while (s < end_ && is_digit(*s)) ++s;
    is_float = true;
  }
  Number n;
  if (!is_float && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::kUint;
      n.u = magnitude;
      p_ = s;
      return n;
    }
    if (magnitude == 0) {  // "-0" is the integer 0
      n.kind = Number::Kind::kUint;
      p_ = s;
      return n;
    }
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.kind = Number::Kind::kInt;
      n.i = static_cast<std::int64_t>(0 - magnitude);
      p_ = s;
      return n;
    }
  }
  n.kind = Number::Kind::kFloat;
  if (!to_double(p_, s, n.f)) return fail_at(s - 1, "number out of range");
  p_ = s;
  return n;
}

std::unexpected<std::string> TextReader::unexpected_value(std::string_view expected) {
  skip_ws();
  if (p_ == end_) return fail_at(end_, "EOF while parsing a value");
  switch (*p_) {
    case '{': return fail_at(p_, invalid_type(kFoundMap, expected));
    case '[': return fail_at(p_, invalid_type(kFoundSequence, expected));
    case 'n':
      if (auto st = scan_literal("null"); !st) return std::unexpected(st.error());
      return fail(invalid_type(kFoundNull, expected));
    case 't':
      if (auto st = scan_literal("true"); !st) return std::unexpected(st.error());
      return fail(invalid_type(found_bool(true), expected));
    case 'f':
      if (auto st = scan_literal("false"); !st) return std::unexpected(st.error());
      return fail(invalid_type(found_bool(false), expected));
    case '"': {
      std::string s;
      if (auto st = scan_string(&s); !st) return std::unexpected(st.error());
      return fail(invalid_type(found_string(s), expected));
    }
    default:
      if (*p_ == '-' || is_digit(*p_)) {
        auto n = scan_number();
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
          case Number::Kind::kUint: return fail(invalid_type(found_uint(n->u), expected));
          case Number::Kind::kInt: return fail(invalid_type(found_int(n->i), expected));
          case Number::Kind::kFloat: return fail(invalid_type(found_float(n->f), expected));
        }
      }
      return fail_at(p_, "expected value");
  }
}

Result<bool> TextReader::consume_null() {
  skip_ws();
  if (p_ < end_ && *p_ == 'n') {
    if (auto st = scan_literal("null"); !st) return std::unexpected(st.error());
    return true;
  }
  return false;
}

Status TextReader::read_string(std::string& out, std::string_view expected) {
  skip_ws();
  if (p_ == end_ || *p_ != '"') return unexpected_value(expected);
  return scan_string(&out);
}

Status TextReader::read_bool(bool& out, std::string_view expected) {
  skip_ws();
  if (p_ < end_ && *p_ == 't') {
    out = true;
    return scan_literal("true");
  }
  if (p_ < end_ && *p_ == 'f') {
    out = false;
    return scan_literal("false");
  }
  return unexpected_value(expected);
}

Result<Number> TextReader::read_number(std::string_view expected) {
  skip_ws();
  if (p_ == end_ || !(*p_ == '-' || is_digit(*p_))) return unexpected_value(expected);
  return scan_number();
}

Status TextReader::begin_object(std::string_view expected) {
  skip_ws();
  if (p_ == end_ || *p_ != '{') return unexpected_value(expected);
  return enter();
}

Result<bool> TextReader::next_member(bool& first, std::string_view& key) {
  skip_ws();
  if (p_ == end_) return fail_at(end_, "EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*p_ != ',') return fail_at(p_, "expected `,` or `}`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_at(end_, "EOF while parsing a value");
    if (*p_ == '}') return fail_at(p_, "trailing comma");
  }
  first = false;
  if (*p_ != '"') return fail_at(p_, "key must be a string");
  key_.clear();
  if (auto st = scan_string(&key_); !st) return std::unexpected(st.error());
  key_end_ = p_;
  skip_ws();
  if (p_ == end_) return fail_at(end_, "EOF while parsing an object");
  if (*p_ != ':') return fail_at(p_, "expected `:`");
  ++p_;
  key = key_;
  return true;
}

Status TextReader::begin_array(std::string_view expected) {
  skip_ws();
  if (p_ == end_ || *p_ != '[') return unexpected_value(expected);
  return enter();
}

Result<bool> TextReader::next_element(bool& first) {
  skip_ws();
  if (p_ == end_) return fail_at(end_, "EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*p_ != ',') return fail_at(p_, "expected `,` or `]`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_at(end_, "EOF while parsing a value");
    if (*p_ == ']') return fail_at(p_, "trailing comma");
  }
  first = false;
  return true;
}

Status TextReader::end_fixed_array() {
  skip_ws();
  if (p_ == end_) return fail_at(end_, "EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return {};
  }
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == ']') return fail_at(p_, "trailing comma");
  }
  return fail_at(p_, "trailing characters");
}

Status TextReader::skip_or_read(Value* out, bool keep_order) {
  skip_ws();
  if (p_ == end_) return fail_at(end_, "EOF while parsing a value");
  switch (*p_) {
    case '{': {
      if (auto st = enter(); !st) return st;
      Value::Object members;
      bool first = true;
      std::string_view key;
      for (;;) {
        auto more = next_member(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (out) {
          members.emplace_back(std::string(key), Value());
          if (auto st = skip_or_read(&members.back().second, keep_order); !st) return st;
        } else if (auto st = skip_or_read(nullptr, false); !st) {
          return st;
        }
      }
      if (out) {
        if (!keep_order) Value::sort_members(members);
        *out = Value(std::move(members));
      }
      return {};
    }
    case '[': {
      if (auto st = enter(); !st) return st;
      Value::Array elements;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (out) {
          elements.emplace_back();
          if (auto st = skip_or_read(&elements.back(), keep_order); !st) return st;
        } else if (auto st = skip_or_read(nullptr, false); !st) {
          return st;
        }
      }
      if (out) *out = Value(std::move(elements));
      return {};
    }
    case '"': {
      if (!out) return scan_string(nullptr);
      std::string s;
      if (auto st = scan_string(&s); !st) return st;
      *out = Value(std::move(s));
      return {};
    }
    case 't':
      if (out) *out = Value(true);
      return scan_literal("true");
    case 'f':
      if (out) *out = Value(false);
      return scan_literal("false");
    case 'n':
      if (out) *out = Value();
      return scan_literal("null");
    default: {
      if (!(*p_ == '-' || is_digit(*p_))) return fail_at(p_, "expected value");
      auto n = scan_number();
      if (!n) return std::unexpected(n.error());
      if (out) {
        switch (n->kind) {
          case Number::Kind::kUint: *out = Value(n->u); break;
          case Number::Kind::kInt: *out = Value(n->i); break;
          case Number::Kind::kFloat: *out = Value(n->f); break;
        }
      }
      return {};
    }
  }
}

Status TextReader::check_nesting(std::string_view text) {
  TextReader reader(text);
  int depth = 0;
  for (const char* p = reader.begin_; p < reader.end_; ++p) {
    switch (*p) {
      case '"':
        // To the closing quote; an escape takes the byte after it along.
        for (++p; p < reader.end_ && *p != '"'; ++p)
          if (*p == '\\' && p + 1 < reader.end_) ++p;
        if (p >= reader.end_) return {};
        break;
      case '[':
      case '{':
        if (++depth > kMaxDepth) return reader.fail_at(p, "recursion limit exceeded");
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

Status TextReader::skip_value() { return skip_or_read(nullptr, false); }

Status TextReader::read_value(Value& out, bool keep_order) { return skip_or_read(&out, keep_order); }

Status TextReader::finish() {
  skip_ws();
  if (p_ != end_) return fail_at(p_, "trailing characters");
  return {};
}

Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  Value v;
  if (auto st = reader.read_value(v); !st) return std::unexpected(st.error());
  if (auto st = reader.finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace quillmere::codec
