#include "codec/errors.h"

#include "codec/number_text.h"

namespace quillmere::codec {
namespace {

// Escapes a text for showing it between double quotes in a message.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// "<head><found>, expected <expected>".
std::string found_expected(std::string_view head, std::string_view found, std::string_view expected) {
  std::string s(head);
  s.append(found).append(", expected ").append(expected);
  return s;
}

// "<head><text>`": `head` ends with the opening backtick.
std::string backticked(std::string_view head, std::string_view text) {
  std::string s(head);
  s.append(text).push_back('`');
  return s;
}

// "<head><number>`", the number written by `append` (one of number_text.h's appenders).
template <class N>
std::string backticked_number(std::string_view head, void (*append)(std::string&, N), N n) {
  std::string s(head);
  append(s, n);
  s.push_back('`');
  return s;
}

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length ";
  append_uint(s, length);
  s.append(", expected ").append(expected);
  return s;
}

std::string missing_field(std::string_view key) { return backticked("missing field `", key); }

std::string duplicate_field(std::string_view key) { return backticked("duplicate field `", key); }

std::string unknown_variant(std::string_view tag, std::span<const std::string_view> expected) {
  std::string s = "unknown variant `";
  s.append(tag).append("`, expected ");
  if (expected.empty()) {
    s.append("nothing");
  } else if (expected.size() == 1) {
    s.append("`").append(expected[0]).append("`");
  } else if (expected.size() == 2) {
    s.append("`").append(expected[0]).append("` or `").append(expected[1]).append("`");
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) s.append(", ");
      s.append("`").append(expected[i]).append("`");
    }
  }
  return s;
}

std::string record_length_text(std::string_view struct_word, std::string_view name, std::size_t fields) {
  std::string s(struct_word);
  s.append(" ").append(name).append(" with ");
  append_uint(s, fields);
  s.append(fields == 1 ? " element" : " elements");
  return s;
}

std::string found_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string found_int(std::int64_t i) { return backticked_number("integer `", append_int, i); }

std::string found_uint(std::uint64_t u) { return backticked_number("integer `", append_uint, u); }

std::string found_float(double d) { return backticked_number("floating point `", append_float, d); }

std::string found_string(std::string_view text) {
  std::string s = "string ";
  append_quoted(s, text);
  return s;
}

}  // namespace quillmere::codec
