// Plain enumerations written in JSON as one of their names. A type opts in by specialising
// EnumNames with its names in declared order; reading any other text fails with the codec's
// "unknown variant" text.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "codec/errors.h"

namespace quillmere::identity {

template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = requires { EnumNames<E>::names; };

template <NamedEnum E>
std::string_view enum_name(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

template <NamedEnum E>
Result<E> enum_from_name(std::string_view text) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return fail(codec::unknown_variant(text, std::span<const std::string_view>(names.data(), names.size())));
}

}  // namespace quillmere::identity

namespace quillmere::codec {

template <identity::NamedEnum E>
struct Codec<E> {
  static Status read(TextReader& r, E& out) {
    std::string text;
    if (auto st = r.read_string(text); !st) return st;
    auto value = identity::enum_from_name<E>(text);
    if (!value) return fail(value.error());
    out = *value;
    return {};
  }
  static Status from_value(const Value& v, E& out, const ValueSource&) {
    if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
    auto value = identity::enum_from_name<E>(v.as_string());
    if (!value) return fail(value.error());
    out = *value;
    return {};
  }
  template <class W>
  static void write(W& w, const E& value) {
    w.string(std::string(identity::enum_name(value)));
  }
};

}  // namespace quillmere::codec
