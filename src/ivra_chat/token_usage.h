// TokenUsage: the token counts of one provider call, stored with an assistant message and
// returned to the UI with chat results.
//
// JSON form (keys in this order; the Value form sorts them): `prompt_tokens` and
// `completion_tokens` (u64, required), `reasoning_tokens` and `cached_tokens` (u64, optional;
// missing or null read as absent, left out when absent). Read from an object or from an array of
// the values in key order ("invalid length 1, expected struct TokenUsage with 4 elements").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "codec/record.h"

namespace quillmere::ivra_chat {

struct TokenUsage {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::optional<std::uint64_t> reasoning_tokens;
  std::optional<std::uint64_t> cached_tokens;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::TokenUsage> {
  using T = ivra_chat::TokenUsage;
  static constexpr std::string_view name = "TokenUsage";
  static constexpr auto fields = std::tuple{
      field("prompt_tokens", &T::prompt_tokens),
      field("completion_tokens", &T::completion_tokens),
      field("reasoning_tokens", &T::reasoning_tokens).optional().omit_when_absent(),
      field("cached_tokens", &T::cached_tokens).optional().omit_when_absent(),
  };
};

}  // namespace quillmere::codec
