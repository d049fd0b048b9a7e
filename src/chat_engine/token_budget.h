// The cheap token estimate of the chat engine (a token per four UTF-8 bytes, rounded up) and the
// history budget: what is left of 70 % of the context window after the prompt texts and a fixed
// reserve of 4096 tokens.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere::chat_engine {

inline constexpr std::uint64_t kFallbackContextWindow = 131072;

constexpr std::uint64_t estimate_tokens_chars(std::uint64_t n) { return (n + 3) / 4; }
constexpr std::uint64_t estimate_tokens(std::string_view text) { return estimate_tokens_chars(text.size()); }
constexpr std::uint64_t estimate_token_count(std::string_view text) { return text.size() / 4; }
constexpr std::uint64_t lazy_floor_chars(std::uint64_t n) { return n / 12 > 200 ? n / 12 : 200; }

std::uint64_t history_budget(std::uint64_t context_window, std::string_view system_prompt, std::string_view extra);

}  // namespace quillmere::chat_engine
