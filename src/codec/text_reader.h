// The strict JSON text reader: a pull reader over one JSON text, used by `parse` and by every
// record decoder that reads text.
//
// Contract:
// - It accepts JSON text only (RFC 8259): white space is space, tab, line feed and carriage
//   return; strings must be valid UTF-8 without raw control characters; \u escapes must pair
//   surrogates. Containers may nest 128 deep ("recursion limit exceeded" beyond).
// - Every error it returns ends with " at line L column C": L counts lines from 1, C is the
//   number of bytes of that line read when the reader stopped (the byte it stopped at included;
//   0 when it stopped before the line's first byte, as for an empty text).
// - The value readers (`read_string`, `read_bool`, `read_number`, `begin_object`, `begin_array`)
//   expect the value at the current position to be of their kind; otherwise they consume a scalar
//   (to name it) and return "invalid type: <found>, expected <expected>".
// - Objects: `begin_object`, then `next_member` until it returns false (it reads the comma, the
//   key and the colon, or the closing brace). Arrays: `begin_array`, then `next_element` until
//   false. A record that reads a fixed number of elements ends with `end_fixed_array`, which
//   fails with "trailing characters" (or "trailing comma") when more elements follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/value.h"
#include "base/result.h"

namespace quillmere::codec {

struct Number {
  enum class Kind { kUint, kInt, kFloat };
  Kind kind = Kind::kUint;
  std::uint64_t u = 0;  // kUint
  std::int64_t i = 0;   // kInt (always negative)
  double f = 0;         // kFloat
};

class TextReader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit TextReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // The first byte of the next token, white space skipped; '\0' at the end of the text.
  char peek() {
    skip_ws();
    return p_ < end_ ? *p_ : '\0';
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }

  // Consumes a null and returns true when the next value is null.
  Result<bool> consume_null();
  Status read_string(std::string& out, std::string_view expected = "a string");
  Status read_bool(bool& out, std::string_view expected = "a boolean");
  Result<Number> read_number(std::string_view expected);

  Status begin_object(std::string_view expected = "a map");
  // Reads up to the next key: returns true with `key` set (valid until the next key is read), or
  // false after the closing brace. `first` is the caller's flag, true before the first member.
  Result<bool> next_member(bool& first, std::string_view& key);
  Status begin_array(std::string_view expected = "a sequence");
  // True when an element follows (the reader stands at it), false after the closing bracket.
  Result<bool> next_element(bool& first);
  // After the last element a fixed-length reader takes: the closing bracket must follow.
  Status end_fixed_array();

  // Skips one whole value, checking it as strictly as reading it would.
  Status skip_value();
  // Reads one whole value. With `keep_order` objects keep their members as written, repeated keys
  // included; otherwise they are in the Value form (sorted, the later of repeated keys kept).
  Status read_value(Value& out, bool keep_order = false);
  // Only white space may follow the value: "trailing characters" otherwise.
  Status finish();

  // The nesting check alone, for a text that another reader will read: "recursion limit
  // exceeded" (with this reader's position) where containers nest deeper than kMaxDepth. Strings
  // are stepped over as the grammar reads them; nothing else is checked. One pass, no recursion.
  static Status check_nesting(std::string_view text);

  // The type error for the value at the current position, which is consumed when it is a scalar.
  std::unexpected<std::string> unexpected_value(std::string_view expected);
  // `message` with the position of the last byte consumed appended.
  std::unexpected<std::string> fail(std::string message) const;
  // `message` with the position of the end of the last key read appended.
  std::unexpected<std::string> fail_at_key(std::string message) const;

 private:
  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  std::unexpected<std::string> fail_at(const char* at, std::string_view message) const;
  std::unexpected<std::string> fail_after(std::size_t consumed, std::string_view message) const;
  Status scan_string(std::string* out);
  Status scan_literal(std::string_view word);
  Result<Number> scan_number();
  Status enter();
  Status skip_or_read(Value* out, bool keep_order);

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* key_end_ = nullptr;
  int depth_ = 0;
  std::string key_;
};

// Reads a whole JSON text as a Value (objects sorted, the later of repeated keys kept).
Result<Value> parse(std::string_view text);

}  // namespace quillmere::codec
