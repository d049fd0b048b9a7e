/*
 * Turns a sequence of begin, key, value and end calls into JSON text or into a Value tree. In
 * TextWriter, before_value and key place commas and line breaks, guided by counts_, which holds
 * one item count per open container. ValueWriter keeps its unfinished containers on a stack, and
 * close hands each finished one to its parent through put. Begin and end calls must pair up, since
 * the end methods take the top of the stack without checking that there is one.
 */
#include "codec/writer.h"

#include <cmath>

#include "codec/number_text.h"
#include "codec/utf8.h"

namespace quillmere::codec {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the bytes not yet copied. Plain stretches are appended in one piece when a byte needs
  // replacing, and once more at the end.
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
    if (c >= 0x80) {
      const auto* u = reinterpret_cast<const unsigned char*>(p);
      const auto* u_end = reinterpret_cast<const unsigned char*>(end);
      if (const int n = utf8_sequence(u, u_end); n > 0) {
        // One less than the length, because the loop's own ++p steps over the last byte.
        p += n - 1;
        continue;
      }
      // Not UTF-8: JSON text has no form for it, so it is written as U+FFFD.
      out.append(run, p);
      out.append("\xef\xbf\xbd");
      // E2 82 41 becomes one U+FFFD: p moves on to 82, and run starts at 41, which is then copied
      // as ordinary text.
      p += utf8_ill_formed_length(u, u_end) - 1;
      run = p + 1;
      continue;
    }
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

void TextWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void TextWriter::before_value() {
  // key has already counted this member and written its separator, so its value adds neither.
  // Clearing the flag lets the elements of a container opened here get their own commas.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // Counts the element and tests the old count, so the first one gets no comma.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(counts_.size());
}

void TextWriter::null() {
  before_value();
  out_.append("null");
}

void TextWriter::boolean(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
}

void TextWriter::integer(std::int64_t i) {
  before_value();
  append_int(out_, i);
}

void TextWriter::uinteger(std::uint64_t u) {
  before_value();
  append_uint(out_, u);
}

void TextWriter::floating(double d) {
  before_value();
  append_float(out_, d);  // null when not finite
}

void TextWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void TextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void TextWriter::key(std::string_view k) {
  // Needs an open object: back() on an empty counts_ is undefined behaviour.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(counts_.size());
  append_json_string(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void TextWriter::end_object() {
  const bool empty = counts_.back() == 0;
  counts_.pop_back();
  // The count is popped first, so the indent is that of the line that opened the object. An empty
  // object stays {} even in pretty form.
  if (pretty_ && !empty) newline_indent(counts_.size());
  out_.push_back('}');
}

void TextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void TextWriter::end_array() {
  const bool empty = counts_.back() == 0;
  counts_.pop_back();
  if (pretty_ && !empty) newline_indent(counts_.size());
  out_.push_back(']');
}

void TextWriter::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: null(); break;
    case Value::Type::kBool: boolean(v.as_bool()); break;
    case Value::Type::kInt: integer(v.as_int()); break;
    case Value::Type::kUint: uinteger(v.as_uint()); break;
    case Value::Type::kFloat: floating(v.as_float()); break;
    case Value::Type::kString: string(v.as_string()); break;
    case Value::Type::kArray:
      begin_array();
      // Recurses once per nesting level, so stack use grows with the depth of the tree.
      for (const Value& e : v.as_array()) value(e);
      end_array();
      break;
    case Value::Type::kObject:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

void ValueWriter::floating(double d) {
  if (std::isfinite(d))
    put(Value(d));
  else
    put(Value());
}

void ValueWriter::put(Value v) {
  // With no container open the value becomes the root, replacing any earlier one.
  if (open_.empty()) {
    root_ = std::move(v);
    return;
  }
  Value& top = open_.back();
  if (top.is_array())
    top.as_array().push_back(std::move(v));
  else
    top.as_object().emplace_back(std::move(pending_key_), std::move(v));
}

void ValueWriter::begin_object() {
  // Sets aside the key this object will be stored under, since its own members reuse pending_key_.
  keys_.push_back(std::move(pending_key_));
  open_.push_back(Value::object());
}

void ValueWriter::begin_array() {
  keys_.push_back(std::move(pending_key_));
  open_.push_back(Value::array());
}

void ValueWriter::end_object() {
  // Members were appended in call order, repeats included. They are sorted here, before close
  // moves the object into its parent.
  Value::sort_members(open_.back().as_object());
  close();
}

void ValueWriter::close() {
  Value done = std::move(open_.back());
  open_.pop_back();
  // Must come before put, which consumes the key. For {"a":{"b":1}}, storing 1 uses up "b", and
  // restoring "a" places the inner object under the right name.
  pending_key_ = std::move(keys_.back());
  keys_.pop_back();
  put(std::move(done));
}

std::string write_compact(const Value& v) {
  TextWriter w(false);
  w.value(v);
  return w.take();
}

std::string write_pretty(const Value& v) {
  TextWriter w(true);
  w.value(v);
  return w.take();
}

}  // namespace quillmere::codec
