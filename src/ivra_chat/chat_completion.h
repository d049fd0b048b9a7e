// One non-streaming completion without tools: the system prompt and the messages sent to a
// resolved provider in its dialect (single-retry exchange), the answer's text read back. The
// request carries no optional settings (no reasoning effort, no output ceiling, no tools).
#pragma once

#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ivra_chat/dialect_requests.h"
#include "ivra_chat/provider_resolution.h"
#include "utils/result.h"

namespace quillmere::ivra_chat {

// `messages` in the engine's OpenAI-compatible form, without system messages. Failures: the
// exchange's texts, "Provider response missing content.".
Result<CompletionAnswer> call_chat_completion(const ResolvedProvider& provider, std::string_view model,
                                              std::string_view system_prompt, const nlohmann::json& messages,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace quillmere::ivra_chat
