// Internally tagged enumerations: a std::variant of declared records, told apart by one key
// (the tag) that sits among the variant's own keys.
//
// Declaring one:
//
//   using TranscriptEntry = std::variant<AssistantStep, ToolStep>;
//   template <>
//   struct codec::TaggedTraits<TranscriptEntry> {
//     static constexpr std::string_view name = "TranscriptEntry";
//     static constexpr std::string_view tag_key = "role";
//     static constexpr std::array<std::string_view, 2> tags = {"assistant", "tool"};  // per alternative
//   };
//
// Each alternative is a declared record without the tag; its RecordTraits name reads
// "TranscriptEntry::Assistant", and its errors say "struct variant TranscriptEntry::Assistant".
//
// Reading takes the whole entry first and then decodes the chosen alternative from what it held:
// - an object: the tag key gives the variant (a repeated tag: "duplicate field `role`"; none:
//   "missing field `role`"; not a string: "... expected variant identifier"); the other members
//   are kept as written, repeated keys included, and decoded as the alternative's object form;
// - an array: its first element is the tag (an empty array: "missing field `role`"), the rest
//   the alternative's array form; an over-long one fails with
//   "invalid length <n>, expected <N> elements in sequence";
// - an unknown tag: "unknown variant `user`, expected `assistant` or `tool`";
// - anything else: "invalid type: <found>, expected internally tagged enum <name>".
// Errors of the held content read from text carry the position of the end of the entry.
// Writing gives an object: the tag first, then the alternative's keys in table order.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "codec/record.h"

namespace quillmere::codec {

template <class T>
struct TaggedTraits;

template <class T>
concept TaggedEnum = requires {
  { TaggedTraits<T>::name } -> std::convertible_to<std::string_view>;
  { TaggedTraits<T>::tag_key } -> std::convertible_to<std::string_view>;
  TaggedTraits<T>::tags;
};

template <TaggedEnum T>
struct Codec<T> {
  using Traits = TaggedTraits<T>;
  static constexpr std::size_t K = std::variant_size_v<T>;
  static_assert(Traits::tags.size() == K, "one tag per alternative");

  static std::string expected_text() {
    std::string s = "internally tagged enum ";
    s.append(Traits::name);
    return s;
  }

  static Status read(TextReader& r, T& out) {
    const char c = r.peek();
    if (c != '{' && c != '[') return r.unexpected_value(expected_text());
    std::string tag;
    std::size_t index = K;
    Value held;
    if (c == '{') {
      if (auto st = r.begin_object(); !st) return st;
      Value::Object members;
      bool first = true;
      bool seen = false;
      std::string_view key;
      for (;;) {
        auto more = r.next_member(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (key == Traits::tag_key) {
          if (seen) return r.fail_at_key(duplicate_field(Traits::tag_key));
          seen = true;
          if (auto st = read_tag(r, tag, index); !st) return st;
          continue;
        }
        members.emplace_back(std::string(key), Value());
        if (auto st = r.read_value(members.back().second, /*keep_order=*/true); !st) return st;
      }
      if (!seen) return r.fail(missing_field(Traits::tag_key));
      held = Value(std::move(members));
    } else {
      if (auto st = r.begin_array(); !st) return st;
      Value::Array elements;
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (index == K) {
          if (auto st = read_tag(r, tag, index); !st) return st;
          continue;
        }
        if (auto st = r.read_value(elements.emplace_back(), /*keep_order=*/true); !st) return st;
      }
      if (index == K) return r.fail(missing_field(Traits::tag_key));
      held = Value(std::move(elements));
    }
    if (auto st = decode_alternative(index, held, /*tag_first=*/false, out); !st) return r.fail(st.error());
    return {};
  }

  static Status from_value(const Value& v, T& out, const ValueSource&) {
    std::size_t index = K;
    if (v.is_object()) {
      const Value* tag = nullptr;
      for (const auto& [key, value] : v.as_object()) {
        if (key != Traits::tag_key) continue;
        if (tag) return fail(duplicate_field(Traits::tag_key));
        tag = &value;
      }
      if (!tag) return fail(missing_field(Traits::tag_key));
      if (auto st = tag_index(*tag, index); !st) return st;
    } else if (v.is_array()) {
      if (v.as_array().empty()) return fail(missing_field(Traits::tag_key));
      if (auto st = tag_index(v.as_array().front(), index); !st) return st;
    } else {
      return fail(invalid_type(describe(v), expected_text()));
    }
    return decode_alternative(index, v, /*tag_first=*/true, out);
  }

  template <class W>
  static void write(W& w, const T& v) {
    std::visit(
        [&]<class A>(const A& alt) {
          w.begin_object();
          w.key(Traits::tag_key);
          w.string(Traits::tags[v.index()]);
          RecordCodec<A>::write_fields(w, alt);
          w.end_object();
        },
        v);
  }

 private:
  static Status read_tag(TextReader& r, std::string& tag, std::size_t& index) {
    if (auto st = r.read_string(tag, "variant identifier"); !st) return st;
    index = find_tag(tag);
    if (index == K) return r.fail(unknown_variant(tag, std::span<const std::string_view>(Traits::tags)));
    return {};
  }

  static Status tag_index(const Value& tag, std::size_t& index) {
    if (!tag.is_string()) return fail(invalid_type(describe(tag), "variant identifier"));
    index = find_tag(tag.as_string());
    if (index == K) return fail(unknown_variant(tag.as_string(), std::span<const std::string_view>(Traits::tags)));
    return {};
  }

  static std::size_t find_tag(std::string_view tag) {
    for (std::size_t i = 0; i < K; ++i)
      if (Traits::tags[i] == tag) return i;
    return K;
  }

  // Decodes alternative `index` from held content: an object (its tag member, when present, is
  // passed over) or an array, whose first element is the tag when `tag_first`.
  static Status decode_alternative(std::size_t index, const Value& held, bool tag_first, T& out) {
    return dispatch(index, [&]<std::size_t I>() -> Status {
      using A = std::variant_alternative_t<I, T>;
      A alt{};
      const ValueSource src{.buffered = true};
      Status st;
      if (held.is_object()) {
        st = RecordCodec<A>::from_members(held.as_object(), alt, src, Traits::tag_key);
      } else {
        std::span<const Value> elements(held.as_array());
        if (tag_first) elements = elements.subspan(1);
        st = RecordCodec<A>::from_elements(elements, alt, src, "struct variant");
      }
      if (!st) return st;
      out.template emplace<I>(std::move(alt));
      return {};
    });
  }

  template <class Fn>
  static Status dispatch(std::size_t index, Fn&& fn) {
    Status st;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (st = fn.template operator()<I>(), true) : false) || ...);
    }(std::make_index_sequence<K>{});
    return st;
  }
};

}  // namespace quillmere::codec
