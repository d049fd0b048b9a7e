// The two blocking provider calls of the chat engine: the one-shot completion (a plain answer,
// no tools) and the tool-use call (the answer and the tool calls the model asks for). Neither
// resolves a provider: the caller hands over the resolved provider, the composed system prompt
// and the messages.
//
// Both fold the "system" messages (summaries of earlier, compacted turns) into the effective
// system prompt, fence tool results as untrusted data (the one-shot call; the tool-use turn does
// it before), put the media blocks after the text of the last user message, build the dialect's
// request and exchange it under the single-retry rule (two attempts at most, no wait, 60 s each).
//
// Failures: "Provider HTTP {status}: {body}", "Provider transport error: {error}", "Failed to
// parse provider response: {error}", "Provider request failed.", and the answer readers' texts
// ("Provider response missing content.", "Provider response missing choices.", ...). No text
// holds the API key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_engine/dialect_requests.h"
#include "chat_engine/provider_resolution.h"
#include "chat_engine/tool_response.h"
#include "ivra_chat/chat_message.h"
#include "ivra_chat/tool_records.h"
#include "providers/dialect.h"
#include "utils/result.h"

namespace quillmere::chat_turn {

struct ProviderCall {
  std::string provider_id;
  providers::Dialect dialect = providers::Dialect::kOpenAi;  // from the provider's resolution
  std::optional<std::string> base_url;
  std::string model;
  std::string api_key;
  std::string system_prompt;
  std::optional<std::string> reasoning_effort;
  std::optional<nlohmann::json> media_blocks;  // native blocks for the last user message
  std::optional<std::uint64_t> output_ceiling;  // the catalogue's output limit of the model
  std::chrono::milliseconds attempt_timeout{60'000};
  // The turn's stop: when it fires the exchange ends at once ("Provider transport error: request
  // cancelled") instead of waiting for the provider or the time-out.
  std::stop_token stop;
};

// The call to a resolved provider's model, without prompt, effort, media or output ceiling.
ProviderCall provider_call(const chat_engine::ResolvedProvider& provider, std::string model);

// `messages`: the stored messages, oldest first; their "system" ones are the prior summary.
Result<chat_engine::CompletionAnswer> call_chat_completion(const ProviderCall& call,
                                                         const std::vector<ivra_chat::ChatMessage>& messages);

// The provider messages with their "system" ones (summaries of earlier, compacted turns, joined
// with a blank line) folded into the system prompt as a fenced data block; the other messages
// in order.
struct FoldedConversation {
  std::string system_prompt;
  nlohmann::json conversation = nlohmann::json::array();
};
FoldedConversation fold_prior_summary(std::string_view system_prompt, const nlohmann::json& messages);

Result<chat_engine::ToolUseResponse> call_chat_completion_with_tools(const ProviderCall& call, const nlohmann::json& messages,
                                                                   const std::vector<ivra_chat::ToolDefinition>& tools);

// The payload trace of a tool-use call: "msgs={n} " and per message
// "{role}:{bytes}ch/p{qmfile links}/f{code fences}", joined with " | ".
std::string payload_summary(const nlohmann::json& conversation);

// Copies the media blocks after the text of the last user message ({"role": "user", "content":
// [{"type": "text", "text": T}, blocks...]}, T its text content or ""); nothing without one.
void attach_media_blocks(nlohmann::json& conversation, const nlohmann::json& blocks);

}  // namespace quillmere::chat_turn
