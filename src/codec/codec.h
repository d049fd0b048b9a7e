// Typed decoding and encoding under the system's strict codec rules.
//
// The codec's headers:
//   codec/value.h            Value: the JSON tree (integer vs float kept, objects sorted by key)
//   codec/text_reader.h      parse(text) -> Result<Value>, and the strict pull reader itself
//   codec/writer.h           write_compact / write_pretty of a Value; the writers records use
//   codec/codec.h            this file: kinds and the typed entry points
//   codec/record.h           records declared field by field (RecordTraits)
//   codec/tagged.h           internally tagged variants (TaggedTraits)
//   codec/errors.h           the error texts
//   codec/nlohmann_bridge.h  from_json / to_json against nlohmann trees
//
// A Value is the system's "JSON value": like the UI's own objects it holds each key once, so
// `parse` keeps the later of repeated keys there. Refusing repeated keys is the job of the record
// decoders, which read text directly and fail with "duplicate field `<key>`".
//
// Entry points (T is any type with a Codec<T>: see the kinds below, and declared records in
// codec/record.h and tagged variants in codec/tagged.h):
//
//   Result<T>   decode<T>(const Value&)        from a JSON value (an IPC argument); errors carry
//                                              no position
//   Result<T>   decode_text<T>(string_view)    from a whole JSON text; errors end with
//                                              " at line L column C", and only white space may
//                                              follow the value ("trailing characters")
//   std::string write_compact(const T&)        JSON text, no white space
//   std::string write_pretty(const T&)         JSON text, 2-space indent, ": "
//   Value       to_value(const T&)             the Value form handed to the UI (keys sorted)
//   std::string write_ui_value(const T&)       compact text of to_value (keys sorted)
//
// Kinds and what they accept (anything else fails with "invalid type: <found>, expected <what>",
// <found> being "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map"):
//
//   std::string              a JSON string                                  "a string"
//   bool                     true or false                                  "a boolean"
//   integers (u16, i32, u32, i64, u64, ...)
//                            a number without fraction or exponent in the type's range; a
//                            fraction or exponent is a type error ("floating point `1.0`"), an
//                            integer out of range "invalid value: integer `-1`, expected u64"
//                                                                           "u64", "i32", ...
//   double                   any number, integers included                  "f64"
//   Value                    any JSON value, held whole (null included)
//   std::optional<X>         null reads as absent (nullopt), anything else as X; absent is
//                            written as null
//   std::vector<X>           a JSON array of X                              "a sequence"
//   std::map<std::string, X> a JSON object of X; a repeated key keeps its last value  "a map"
//
// A glue taking IPC arguments looks the key up with Value::find (nullptr: the key is absent) and
// decodes the value with decode<T>.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/errors.h"
#include "codec/text_reader.h"
#include "codec/value.h"
#include "codec/writer.h"
#include "base/result.h"

namespace quillmere::codec {

// Where a value-based decode reads from. `buffered` marks the held content of a tagged variant,
// which keeps object members as written (repeated keys included) and words an over-long array
// as "expected N elements in sequence".
struct ValueSource {
  bool buffered = false;
};

// Codec<T> gives, for one kind:
//   static Status read(TextReader&, T& out);                 out is default-constructed
//   static Status from_value(const Value&, T& out, const ValueSource&);
//   template <class W> static void write(W&, const T&);      W: TextWriter or ValueWriter
template <class T>
struct Codec;

template <class T>
concept Coded = requires { sizeof(Codec<T>); };

template <>
struct Codec<std::string> {
  // The reader appends; a member that starts at its record's initial text is replaced, as from a Value.
  static Status read(TextReader& r, std::string& out) {
    out.clear();
    return r.read_string(out);
  }
  static Status from_value(const Value& v, std::string& out, const ValueSource&) {
    if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
    out = v.as_string();
    return {};
  }
  template <class W>
  static void write(W& w, const std::string& s) {
    w.string(s);
  }
};

template <>
struct Codec<bool> {
  static Status read(TextReader& r, bool& out) { return r.read_bool(out); }
  static Status from_value(const Value& v, bool& out, const ValueSource&) {
    if (!v.is_bool()) return fail(invalid_type(describe(v), "a boolean"));
    out = v.as_bool();
    return {};
  }
  template <class W>
  static void write(W& w, bool b) {
    w.boolean(b);
  }
};

namespace detail {

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Checks that an integer fits I: the error text when it does not, or empty.
template <class I>
std::string integer_range_error(const Number& n) {
  using L = std::numeric_limits<I>;
  if (n.kind == Number::Kind::kUint) {
    if (n.u > static_cast<std::uint64_t>(L::max())) return invalid_value(found_uint(n.u), integer_name<I>());
  } else if (!std::is_signed_v<I> || n.i < static_cast<std::int64_t>(L::min())) {
    return invalid_value(found_int(n.i), integer_name<I>());
  }
  return {};
}

}  // namespace detail

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Codec<I> {
  static Status read(TextReader& r, I& out) {
    auto n = r.read_number(detail::integer_name<I>());
    if (!n) return std::unexpected(n.error());
    if (n->kind == Number::Kind::kFloat) return r.fail(invalid_type(found_float(n->f), detail::integer_name<I>()));
    if (auto e = detail::integer_range_error<I>(*n); !e.empty()) return r.fail(std::move(e));
    out = n->kind == Number::Kind::kUint ? static_cast<I>(n->u) : static_cast<I>(n->i);
    return {};
  }
  static Status from_value(const Value& v, I& out, const ValueSource&) {
    Number n;
    if (v.type() == Value::Type::kUint) {
      n.u = v.as_uint();
    } else if (v.type() == Value::Type::kInt) {
      n.kind = Number::Kind::kInt;
      n.i = v.as_int();
    } else {
      return fail(invalid_type(describe(v), detail::integer_name<I>()));
    }
    if (auto e = detail::integer_range_error<I>(n); !e.empty()) return fail(std::move(e));
    out = n.kind == Number::Kind::kUint ? static_cast<I>(n.u) : static_cast<I>(n.i);
    return {};
  }
  template <class W>
  static void write(W& w, I i) {
    if constexpr (std::is_signed_v<I>)
      w.integer(i);
    else
      w.uinteger(i);
  }
};

template <>
struct Codec<double> {
  static Status read(TextReader& r, double& out) {
    auto n = r.read_number("f64");
    if (!n) return std::unexpected(n.error());
    out = n->kind == Number::Kind::kFloat  ? n->f
          : n->kind == Number::Kind::kUint ? static_cast<double>(n->u)
                                           : static_cast<double>(n->i);
    return {};
  }
  static Status from_value(const Value& v, double& out, const ValueSource&) {
    switch (v.type()) {
      case Value::Type::kFloat: out = v.as_float(); return {};
      case Value::Type::kUint: out = static_cast<double>(v.as_uint()); return {};
      case Value::Type::kInt: out = static_cast<double>(v.as_int()); return {};
      default: return fail(invalid_type(describe(v), "f64"));
    }
  }
  template <class W>
  static void write(W& w, double d) {
    w.floating(d);
  }
};

template <>
struct Codec<Value> {
  static Status read(TextReader& r, Value& out) { return r.read_value(out); }
  static Status from_value(const Value& v, Value& out, const ValueSource& src) {
    out = v;
    if (src.buffered) out.normalize();
    return {};
  }
  template <class W>
  static void write(W& w, const Value& v) {
    w.value(v);
  }
};

template <Coded X>
struct Codec<std::optional<X>> {
  static Status read(TextReader& r, std::optional<X>& out) {
    auto null = r.consume_null();
    if (!null) return std::unexpected(null.error());
    if (*null) return {};
    return Codec<X>::read(r, out.emplace());
  }
  static Status from_value(const Value& v, std::optional<X>& out, const ValueSource& src) {
    if (v.is_null()) return {};
    return Codec<X>::from_value(v, out.emplace(), src);
  }
  template <class W>
  static void write(W& w, const std::optional<X>& o) {
    if (o)
      Codec<X>::write(w, *o);
    else
      w.null();
  }
};

template <Coded X>
struct Codec<std::vector<X>> {
  static Status read(TextReader& r, std::vector<X>& out) {
    if (auto st = r.begin_array(); !st) return st;
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if constexpr (std::is_same_v<X, bool>) {  // vector<bool> has no element references
        bool b = false;
        if (auto st = Codec<bool>::read(r, b); !st) return st;
        out.push_back(b);
      } else if (auto st = Codec<X>::read(r, out.emplace_back()); !st) {
        return st;
      }
    }
  }
  static Status from_value(const Value& v, std::vector<X>& out, const ValueSource& src) {
    if (!v.is_array()) return fail(invalid_type(describe(v), "a sequence"));
    out.reserve(v.as_array().size());
    for (const Value& e : v.as_array()) {
      if constexpr (std::is_same_v<X, bool>) {
        bool b = false;
        if (auto st = Codec<bool>::from_value(e, b, src); !st) return st;
        out.push_back(b);
      } else if (auto st = Codec<X>::from_value(e, out.emplace_back(), src); !st) {
        return st;
      }
    }
    return {};
  }
  template <class W>
  static void write(W& w, const std::vector<X>& list) {
    w.begin_array();
    for (const X& x : list) Codec<X>::write(w, x);
    w.end_array();
  }
};

template <Coded X>
struct Codec<std::map<std::string, X>> {
  static Status read(TextReader& r, std::map<std::string, X>& out) {
    if (auto st = r.begin_object(); !st) return st;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_member(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      std::string k(key);
      X x{};
      if (auto st = Codec<X>::read(r, x); !st) return st;
      out.insert_or_assign(std::move(k), std::move(x));
    }
  }
  static Status from_value(const Value& v, std::map<std::string, X>& out, const ValueSource& src) {
    if (!v.is_object()) return fail(invalid_type(describe(v), "a map"));
    for (const auto& [k, e] : v.as_object()) {
      X x{};
      if (auto st = Codec<X>::from_value(e, x, src); !st) return st;
      out.insert_or_assign(k, std::move(x));
    }
    return {};
  }
  template <class W>
  static void write(W& w, const std::map<std::string, X>& map) {
    w.begin_object();
    for (const auto& [k, x] : map) {
      w.key(k);
      Codec<X>::write(w, x);
    }
    w.end_object();
  }
};

// ---- entry points ----

template <Coded T>
Result<T> decode(const Value& v) {
  T out{};
  if (auto st = Codec<T>::from_value(v, out, ValueSource{}); !st) return std::unexpected(st.error());
  return out;
}

template <Coded T>
Result<T> decode_text(std::string_view text) {
  TextReader reader(text);
  T out{};
  if (auto st = Codec<T>::read(reader, out); !st) return std::unexpected(st.error());
  if (auto st = reader.finish(); !st) return std::unexpected(st.error());
  return out;
}

template <Coded T>
std::string write_compact(const T& v) {
  TextWriter w(false);
  Codec<T>::write(w, v);
  return w.take();
}

template <Coded T>
std::string write_pretty(const T& v) {
  TextWriter w(true);
  Codec<T>::write(w, v);
  return w.take();
}

template <Coded T>
Value to_value(const T& v) {
  ValueWriter w;
  Codec<T>::write(w, v);
  return w.take();
}

template <Coded T>
std::string write_ui_value(const T& v) {
  return write_compact(to_value(v));
}

}  // namespace quillmere::codec
