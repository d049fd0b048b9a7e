// Writers: JSON text (compact or pretty) and Value trees, fed by the same calls so that one
// record encoder serves every output form.
//
// Text form:
// - Compact: no white space between tokens.
// - Pretty: two spaces of indentation per level, each member and element on a line of its own,
//   ": " between key and value, empty containers as {} and [], no newline at the end.
// - Strings escape quote, backslash and control characters (\b \f \n \r \t, others as \u00xx);
//   every other character is written as it is. Bytes that are not UTF-8 (each maximal ill-formed
//   subsequence) are written as U+FFFD, so the text always reads back. Integers are written as integers, floats as
//   number_text.h says, a not-finite float as null.
//
// Value form (ValueWriter): builds a Value; each object it closes is put in key order, so a
// record written this way has its keys sorted (the form handed to the UI).
//
// Calls must nest correctly: inside an object each value is preceded by `key`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.h"

namespace quillmere::codec {

class TextWriter {
 public:
  explicit TextWriter(bool pretty = false) : pretty_(pretty) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void uinteger(std::uint64_t u);
  void floating(double d);
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  void value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<std::uint32_t> counts_;  // entries written so far, per open container
};

class ValueWriter {
 public:
  void null() { put(Value()); }
  void boolean(bool b) { put(Value(b)); }
  void integer(std::int64_t i) { put(Value(i)); }
  void uinteger(std::uint64_t u) { put(Value(u)); }
  void floating(double d);
  void string(std::string_view s) { put(Value(s)); }
  void begin_object();
  void key(std::string_view k) { pending_key_.assign(k); }
  void end_object();
  void begin_array();
  void end_array() { close(); }
  void value(const Value& v) { put(v); }

  Value take() { return std::move(root_); }

 private:
  void put(Value v);
  void close();

  Value root_;
  std::vector<Value> open_;
  std::vector<std::string> keys_;  // key under which each open container goes into its parent
  std::string pending_key_;
};

// A Value as compact or pretty JSON text.
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);
// Appends the JSON string form of `s` (quotes included).
void append_json_string(std::string& out, std::string_view s);

}  // namespace quillmere::codec
