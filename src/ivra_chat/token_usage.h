// TokenUsage: the token counts of one provider call, stored with an assistant message and
// returned to the UI with chat results. EstimatedCost and Citation go to the UI only, as JSON
// values, in the results of the chat commands.
//
// JSON form (keys in this order; the Value form sorts them): `prompt_tokens` and
// `completion_tokens` (u64, required), `reasoning_tokens` and `cached_tokens` (u64, optional;
// missing or null read as absent, left out when absent). Read from an object or from an array of
// the values in key order ("invalid length 1, expected struct TokenUsage with 4 elements").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The price of one turn in US dollars; all four keys always written (`input_cost`,
// `output_cost`, `total_cost` as floats, `currency` "USD").
struct EstimatedCost {
  double input_cost = 0;
  double output_cost = 0;
  double total_cost = 0;
  std::string currency = "USD";

  friend bool operator==(const EstimatedCost&, const EstimatedCost&) = default;
};

// The catalogue prices of a model, per million tokens; either may be unknown.
struct TokenPrices {
  std::optional<double> input_per_1m_tokens;
  std::optional<double> output_per_1m_tokens;
};

// The cost of `usage` at `prices`: none without a usage, without prices or when either price is
// unknown. Only the prompt and completion counts are priced.
std::optional<EstimatedCost> estimate_cost(const std::optional<TokenUsage>& usage,
                                           const std::optional<TokenPrices>& prices);

// One web source an answer cites: `title` (empty when the provider gives none) and `url`.
struct Citation {
  std::string title;
  std::string url;

  friend bool operator==(const Citation&, const Citation&) = default;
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

template <>
struct RecordTraits<ivra_chat::EstimatedCost> {
  using T = ivra_chat::EstimatedCost;
  static constexpr std::string_view name = "EstimatedCost";
  static constexpr auto fields = std::tuple{
      field("input_cost", &T::input_cost),
      field("output_cost", &T::output_cost),
      field("total_cost", &T::total_cost),
      field("currency", &T::currency),
  };
};

template <>
struct RecordTraits<ivra_chat::Citation> {
  using T = ivra_chat::Citation;
  static constexpr std::string_view name = "Citation";
  static constexpr auto fields = std::tuple{
      field("title", &T::title),
      field("url", &T::url),
  };
};

}  // namespace quillmere::codec
