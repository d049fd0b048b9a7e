// Records declared once, field by field; their readers, writers and error texts all come from
// that declaration.
//
// Declaring a record:
//
//   struct TokenUsage {
//     std::uint64_t prompt_tokens = 0;
//     std::uint64_t completion_tokens = 0;
//     std::optional<std::uint64_t> reasoning_tokens;
//   };
//   template <>
//   struct codec::RecordTraits<TokenUsage> {
//     static constexpr std::string_view name = "TokenUsage";
//     static constexpr auto fields = std::tuple{
//         codec::field("prompt_tokens", &TokenUsage::prompt_tokens),
//         codec::field("completion_tokens", &TokenUsage::completion_tokens),
//         codec::field("reasoning_tokens", &TokenUsage::reasoning_tokens).optional().omit_when_absent(),
//     };
//   };
//
// A field is
// - required (the default): a missing key fails with "missing field `<key>`";
// - .optional(): a missing key leaves the member absent (the member is a std::optional);
// - .defaulted(): a missing key leaves the member at the value the record's own initialiser
//   gives it; .defaulted(fn) sets it to fn().
// The member's kind decides what null does: a std::optional member reads null as absent, a Value
// member holds it, every other kind fails ("invalid type: null, expected a boolean").
// .alias("k") adds a second key that fills the same member (never written); .omit_when_absent(),
// .omit_when_false() and .omit_if(fn) leave the key out on write (otherwise it is always
// written, an absent optional as null); .array_required() makes an optional or defaulted field
// one that the array form must still hold.
//
// Reading (from text or from a Value) takes an object or an array; anything else fails with
// "invalid type: <found>, expected struct <name>".
// - Object: keys are matched exactly; an unknown key is skipped with its value; a field met
//   twice fails with "duplicate field `<main key>`"; each value is read at once as its kind
//   (the first wrong kind fails the record); when the object ends the fields not met are settled
//   in table order (absent, default, or the missing-field error of the first required one).
// - Array: the values of the fields in table order. When the array ends before a field that must
//   be there: "invalid length <i>, expected struct <name> with <N> elements" (i = that field's
//   position from 0). More elements than fields: from text "trailing characters" (or "trailing
//   comma"), from a Value "invalid length <n>, expected fewer elements in array".
// Writing puts the keys in table order under their main keys (the Value form sorts them).
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "codec/codec.h"
#include "codec/number_text.h"

namespace quillmere::codec {

template <class T>
struct RecordTraits;

template <class T>
concept DeclaredRecord = requires {
  { RecordTraits<T>::name } -> std::convertible_to<std::string_view>;
  RecordTraits<T>::fields;
};

enum class Presence { kRequired, kOptional, kDefaulted };

namespace detail {
template <class M>
struct is_std_optional : std::false_type {};
template <class X>
struct is_std_optional<std::optional<X>> : std::true_type {};
}  // namespace detail

template <class T, class M>
struct Field {
  using Record = T;
  using Member = M;

  std::string_view key;
  M T::*member;
  Presence presence = Presence::kRequired;
  std::string_view alias{};
  bool array_may_omit = false;
  M (*make_default)() = nullptr;
  bool (*omit)(const M&) = nullptr;

  constexpr Field optional() const
    requires detail::is_std_optional<M>::value
  {
    Field f = *this;
    f.presence = Presence::kOptional;
    f.array_may_omit = true;
    return f;
  }
  constexpr Field defaulted(M (*make)() = nullptr) const {
    Field f = *this;
    f.presence = Presence::kDefaulted;
    f.array_may_omit = true;
    f.make_default = make;
    return f;
  }
  constexpr Field with_alias(std::string_view second_key) const {
    Field f = *this;
    f.alias = second_key;
    return f;
  }
  constexpr Field array_required() const {
    Field f = *this;
    f.array_may_omit = false;
    return f;
  }
  constexpr Field omit_if(bool (*predicate)(const M&)) const {
    Field f = *this;
    f.omit = predicate;
    return f;
  }
  constexpr Field omit_when_absent() const
    requires detail::is_std_optional<M>::value
  {
    return omit_if([](const M& m) { return !m.has_value(); });
  }
  constexpr Field omit_when_false() const
    requires std::same_as<M, bool>
  {
    return omit_if([](const bool& b) { return !b; });
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member};
}

// The record machinery. `struct_word` is "struct" for a plain record and "struct variant" for a
// variant of a tagged enumeration; it only changes the texts of errors.
template <DeclaredRecord T>
struct RecordCodec {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::fields)>>;
  using Filled = std::bitset<N>;

  static std::string expected_text(std::string_view struct_word) {
    std::string s(struct_word);
    s.append(" ").append(Traits::name);
    return s;
  }
  static std::string length_text(std::string_view struct_word) {
    return record_length_text(struct_word, Traits::name, N);
  }

  // ---- text ----

  static Status read(TextReader& r, T& out, std::string_view struct_word = "struct") {
    const char c = r.peek();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out, struct_word);
    return r.unexpected_value(expected_text(struct_word));
  }

  static Status read_object(TextReader& r, T& out) {
    if (auto st = r.begin_object(); !st) return st;
    Filled filled;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_member(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      Status st;
      const bool matched = for_key(key, [&]<std::size_t I>() {
        if (filled[I]) {
          st = r.fail_at_key(duplicate_field(std::get<I>(Traits::fields).key));
          return;
        }
        filled[I] = true;
        const auto& f = std::get<I>(Traits::fields);
        st = Codec<typename std::remove_cvref_t<decltype(f)>::Member>::read(r, out.*(f.member));
      });
      if (!matched) st = r.skip_value();
      if (!st) return st;
    }
    if (auto missing = settle(filled, out); !missing.empty()) return r.fail(std::move(missing));
    return {};
  }

  static Status read_array(TextReader& r, T& out, std::string_view struct_word) {
    if (auto st = r.begin_array(); !st) return st;
    bool first = true;
    bool ended = false;
    Status st;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         const auto& f = std::get<I>(Traits::fields);
         if (!ended) {
           auto more = r.next_element(first);
           if (!more) {
             st = std::unexpected(more.error());
             return false;
           }
           ended = !*more;
         }
         if (ended) {
           if (!f.array_may_omit) {
             st = r.fail(invalid_length(I, length_text(struct_word)));
             return false;
           }
           apply_default(f, out);
           return true;
         }
         st = Codec<typename std::remove_cvref_t<decltype(f)>::Member>::read(r, out.*(f.member));
         return st.has_value();
       }()) &&
       ...);
    }(std::make_index_sequence<N>{});
    if (!st) return st;
    if (!ended) return r.end_fixed_array();
    return {};
  }

  // ---- values ----

  static Status from_value(const Value& v, T& out, const ValueSource& src,
                           std::string_view struct_word = "struct") {
    if (v.is_object()) return from_members(v.as_object(), out, src, {});
    if (v.is_array()) return from_elements(v.as_array(), out, src, struct_word);
    return fail(invalid_type(describe(v), expected_text(struct_word)));
  }

  // Object form from members; a member whose key is `skip_key` (the tag of a variant) is passed over.
  static Status from_members(const Value::Object& members, T& out, const ValueSource& src,
                             std::string_view skip_key) {
    Filled filled;
    for (const auto& [key, value] : members) {
      if (!skip_key.empty() && key == skip_key) continue;
      Status st;
      for_key(key, [&]<std::size_t I>() {
        const auto& f = std::get<I>(Traits::fields);
        if (filled[I]) {
          st = fail(duplicate_field(f.key));
          return;
        }
        filled[I] = true;
        st = Codec<typename std::remove_cvref_t<decltype(f)>::Member>::from_value(value, out.*(f.member), src);
      });
      if (!st) return st;
    }
    if (auto missing = settle(filled, out); !missing.empty()) return fail(std::move(missing));
    return {};
  }

  static Status from_elements(std::span<const Value> elements, T& out, const ValueSource& src,
                              std::string_view struct_word) {
    Status st;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         const auto& f = std::get<I>(Traits::fields);
         if (I >= elements.size()) {
           if (!f.array_may_omit) {
             st = fail(invalid_length(I, length_text(struct_word)));
             return false;
           }
           apply_default(f, out);
           return true;
         }
         st = Codec<typename std::remove_cvref_t<decltype(f)>::Member>::from_value(elements[I], out.*(f.member), src);
         return st.has_value();
       }()) &&
       ...);
    }(std::make_index_sequence<N>{});
    if (!st) return st;
    if (elements.size() > N) {
      if (src.buffered) {
        std::string expected;
        append_uint(expected, N);
        expected.append(" elements in sequence");
        return fail(invalid_length(elements.size(), expected));
      }
      return fail(invalid_length(elements.size(), "fewer elements in array"));
    }
    return {};
  }

  // ---- writing ----

  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }

  template <class W>
  static void write_fields(W& w, const T& v) {
    std::apply(
        [&](const auto&... f) {
          (([&] {
             const auto& m = v.*(f.member);
             if (f.omit && f.omit(m)) return;
             w.key(f.key);
             Codec<typename std::remove_cvref_t<decltype(f)>::Member>::write(w, m);
           }()),
           ...);
        },
        Traits::fields);
  }

 private:
  // Calls fn.template operator()<I>() for the field whose key or second key is `key`.
  template <class Fn>
  static bool for_key(std::string_view key, Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ((matches(std::get<I>(Traits::fields), key) ? (fn.template operator()<I>(), true) : false) || ...);
    }(std::make_index_sequence<N>{});
  }

  template <class F>
  static bool matches(const F& f, std::string_view key) {
    return key == f.key || (!f.alias.empty() && key == f.alias);
  }

  template <class F>
  static void apply_default(const F& f, T& out) {
    if (f.presence == Presence::kDefaulted && f.make_default) out.*(f.member) = f.make_default();
  }

  // Settles the fields not met, in table order; returns the missing-field error, or empty.
  static std::string settle(const Filled& filled, T& out) {
    std::string missing;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if (filled[I]) return true;
         const auto& f = std::get<I>(Traits::fields);
         if (f.presence == Presence::kRequired) {
           missing = missing_field(f.key);
           return false;
         }
         apply_default(f, out);
         return true;
       }()) &&
       ...);
    }(std::make_index_sequence<N>{});
    return missing;
  }
};

template <DeclaredRecord T>
struct Codec<T> {
  static Status read(TextReader& r, T& out) { return RecordCodec<T>::read(r, out); }
  static Status from_value(const Value& v, T& out, const ValueSource& src) {
    return RecordCodec<T>::from_value(v, out, src);
  }
  template <class W>
  static void write(W& w, const T& v) {
    RecordCodec<T>::write(w, v);
  }
};

}  // namespace quillmere::codec
