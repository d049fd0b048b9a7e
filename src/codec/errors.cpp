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

}  // namespace

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(found).append(", expected ").append(expected);
  return s;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length ";
  append_uint(s, length);
  s.append(", expected ").append(expected);
  return s;
}

std::string missing_field(std::string_view key) {
  std::string s = "missing field `";
  s.append(key).push_back('`');
  return s;
}

std::string duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  s.append(key).push_back('`');
  return s;
}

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

std::string found_int(std::int64_t i) {
  std::string s = "integer `";
  append_int(s, i);
  s.push_back('`');
  return s;
}

std::string found_uint(std::uint64_t u) {
  std::string s = "integer `";
  append_uint(s, u);
  s.push_back('`');
  return s;
}

std::string found_float(double d) {
  std::string s = "floating point `";
  append_float(s, d);
  s.push_back('`');
  return s;
}

std::string found_string(std::string_view text) {
  std::string s = "string ";
  append_quoted(s, text);
  return s;
}

}  // namespace quillmere::codec
