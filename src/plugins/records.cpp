/*
 * Maps the two enums to their wire names and back: switches serve writing, name tables serve
 * reading. Text and Value input share one table search and differ only in how a failure is
 * reported.
 */
#include "plugins/records.h"

#include <array>

namespace quillmere::plugins {

std::string_view category_name(ToolCategory c) {
  switch (c) {
    case ToolCategory::Read: return "read";
    case ToolCategory::Write: return "write";
    case ToolCategory::Execute: return "execute";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "read";
}

std::string_view plugin_type_name(PluginType t) {
  switch (t) {
    case PluginType::BuiltIn: return "built_in";
    case PluginType::Process: return "process";
    case PluginType::Wasm: return "wasm";
  }
  return "built_in";
}

}  // namespace quillmere::plugins

namespace quillmere::codec {

namespace {

// The order must follow the enum declaration, because the index becomes the value: "write" is at
// 1, which is ToolCategory::Write. The compiler does not check this.
constexpr std::array<std::string_view, 3> kCategories = {"read", "write", "execute"};
constexpr std::array<std::string_view, 3> kTypes = {"built_in", "process", "wasm"};

// Matching is exact, so "Read" is refused where "read" passes. On failure out is left unchanged.
template <class E, std::size_t N>
Status enum_from_text(const std::string& s, const std::array<std::string_view, N>& names, E& out) {
  for (std::size_t i = 0; i < N; ++i) {
    if (s == names[i]) {
      out = static_cast<E>(i);
      return {};
    }
  }
  return fail(unknown_variant(s, names));
}

}  // namespace

Status Codec<plugins::ToolCategory>::read(TextReader& r, plugins::ToolCategory& out) {
  std::string s;
  if (auto st = r.read_string(s, "variant identifier"); !st) return st;
  // The message goes through the reader's own fail, which from_value has no reader for.
  if (auto st = enum_from_text(s, kCategories, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<plugins::ToolCategory>::from_value(const Value& v, plugins::ToolCategory& out, const ValueSource&) {
  // The type is checked first, so as_string runs only on a string.
  if (!v.is_string()) return fail(invalid_type(describe(v), "variant identifier"));
  return enum_from_text(v.as_string(), kCategories, out);
}

Status Codec<plugins::PluginType>::read(TextReader& r, plugins::PluginType& out) {
  std::string s;
  if (auto st = r.read_string(s, "variant identifier"); !st) return st;
  if (auto st = enum_from_text(s, kTypes, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<plugins::PluginType>::from_value(const Value& v, plugins::PluginType& out, const ValueSource&) {
  if (!v.is_string()) return fail(invalid_type(describe(v), "variant identifier"));
  return enum_from_text(v.as_string(), kTypes, out);
}

}  // namespace quillmere::codec
