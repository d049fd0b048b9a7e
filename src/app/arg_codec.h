// Conversion of one keyed argument from JSON to its parameter type, with the reader's own error
// texts ("invalid type: null, expected a string"). This is the one place where the command glue
// meets the JSON reader.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::app {

namespace arg_codec_detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_string_map : std::false_type {};
template <class T> struct is_string_map<std::map<std::string, T>> : std::true_type {};

// How the reader names the value it met.
inline std::string unexpected(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

template <class I> constexpr const char* int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else return "i64";
}

}  // namespace arg_codec_detail

// Reads `v` as T: text, boolean, the fixed-width integers, any JSON value, optional, list and
// map of text to T. Errors are the reader's reason texts.
template <class T>
Result<T> decode_arg(const nlohmann::json& v) {
  using namespace arg_codec_detail;
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v;
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto inner = decode_arg<typename T::value_type>(v);
    if (!inner) return fail(inner.error());
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", unexpected(v)));
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return fail(fmt::format("invalid type: {}, expected a boolean", unexpected(v)));
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return fail(fmt::format("invalid value: integer `{}`, expected {}", u, int_name<T>()));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return fail(fmt::format("invalid value: integer `{}`, expected {}", i, int_name<T>()));
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return fail(fmt::format("invalid value: integer `{}`, expected {}", i, int_name<T>()));
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return fail(fmt::format("invalid value: integer `{}`, expected {}", i, int_name<T>()));
      }
      return static_cast<T>(i);
    }
    return fail(fmt::format("invalid type: {}, expected {}", unexpected(v), int_name<T>()));
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", unexpected(v)));
    T out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto item = decode_arg<typename T::value_type>(e);
      if (!item) return fail(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  } else if constexpr (is_string_map<T>::value) {
    if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected a map", unexpected(v)));
    T out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto item = decode_arg<typename T::mapped_type>(it.value());
      if (!item) return fail(item.error());
      out.emplace(it.key(), std::move(*item));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "decode_arg: no reader for this argument type");
  }
}

}  // namespace quillmere::app
