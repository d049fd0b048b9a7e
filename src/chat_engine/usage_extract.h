// Token usage out of a provider's whole answer, per dialect. A count is a JSON whole number from
// 0 up; anything else counts as missing. Missing required counts give no usage at all.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "ivra_chat/token_usage.h"

namespace quillmere::chat_engine {

// The answer's "usage": OpenAI-compatible keys, or Anthropic keys when `anthropic` is set.
std::optional<ivra_chat::TokenUsage> extract_usage(const nlohmann::json& answer, bool anthropic);
// The answer's "usageMetadata" (missing counts are 0).
std::optional<ivra_chat::TokenUsage> extract_gemini_usage(const nlohmann::json& answer);
// The "message"."usage" of an Anthropic "message_start" stream event.
std::optional<ivra_chat::TokenUsage> extract_anthropic_message_usage(const nlohmann::json& event);

}  // namespace quillmere::chat_engine
