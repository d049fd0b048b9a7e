// The requests of the three provider dialects, built from the conversation in the engine's
// OpenAI-compatible message form ({"role", "content", "tool_calls", "tool_call_id"}), and the
// reading of a plain (tool-less) answer.
//
//   OpenAI-compatible  POST {base}/chat/completions, "authorization: Bearer {key}";
//                      {"model", "messages": [system, ...], "max_tokens", "tools"?}
//   Anthropic          POST {base}/v1/messages, "x-api-key", "anthropic-version: 2023-06-01";
//                      {"model", "max_tokens", "system", "messages", "tools"?}
//   Gemini             POST {E}/models/{M}:generateContent?key={key};
//                      {"contents", "generationConfig": {"maxOutputTokens"}, "system_instruction"?,
//                       "tools"?: [{"function_declarations"}]}
// Reasoning keys go to the top level, for Gemini into "generationConfig".
//
// The shapes the real services accept: Anthropic gets assistant tool calls as "tool_use" blocks
// and each run of tool results as one user message of "tool_result" blocks answering the
// previous message's calls (a result that answers no call is sent as text); with thinking on, a
// conversation whose tool-use turn carries no thinking block is sent with thinking off. Gemini
// gets one "user" entry holding one "functionResponse" part per call of the model turn before
// it, every response an object ({"result": value} around anything else), and tool schemas
// without null members in "anyOf" or type lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_engine/provider_retry.h"
#include "chat_engine/reasoning_params.h"
#include "ivra_chat/token_usage.h"
#include "ivra_chat/tool_records.h"
#include "providers/dialect.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

struct DialectRequestInput {
  std::string provider_id;
  std::optional<std::string> base_url;  // the dialect's default when absent or empty
  std::string model;
  std::string api_key;
  std::string system_prompt;  // the effective system prompt
  nlohmann::json messages = nlohmann::json::array();  // provider messages, without system ones
  std::optional<std::vector<ivra_chat::ToolDefinition>> tools;    // present for tool-use calls
  ReasoningParams reasoning;
};

ProviderRequest build_dialect_request(providers::Dialect dialect, const DialectRequestInput& input);

// Gemini helpers.
std::string gemini_endpoint_base(std::string_view base_url);
std::string gemini_model_path_name(std::string_view model);
nlohmann::json build_gemini_contents(const nlohmann::json& messages);
nlohmann::json gemini_parts_from_content(const nlohmann::json& content);
std::optional<nlohmann::json> gemini_inline_data_from_url(std::string_view url);
// The schema without null members in "anyOf"/"oneOf" and type lists (any depth).
nlohmann::json gemini_clean_schema(const nlohmann::json& schema);

// Anthropic: the conversation as messages with tool_use / tool_result blocks.
nlohmann::json anthropic_messages(const nlohmann::json& messages);

// A plain answer: the text (trimmed, never empty), the reasoning and the usage.
struct CompletionAnswer {
  std::string text;
  std::optional<std::string> reasoning;
  std::optional<ivra_chat::TokenUsage> usage;
};
// Failure: "Provider response missing content.".
Result<CompletionAnswer> read_completion_answer(providers::Dialect dialect, const nlohmann::json& answer);

// The parts of each dialect, reached through its entry in the dialect table: the request for a
// trimmed base URL (the reasoning keys merged by the caller; Anthropic may drop "thinking"), and
// the text and reasoning of a whole answer.
void build_openai_request(const std::string& base, const DialectRequestInput& input, nlohmann::json& reasoning_keys,
                          ProviderRequest& request);
void build_anthropic_request(const std::string& base, const DialectRequestInput& input, nlohmann::json& reasoning_keys,
                             ProviderRequest& request);
void build_gemini_request(const std::string& base, const DialectRequestInput& input, nlohmann::json& reasoning_keys,
                          ProviderRequest& request);
void read_openai_answer(const nlohmann::json& answer, std::string& text, std::optional<std::string>& reasoning);
void read_anthropic_answer(const nlohmann::json& answer, std::string& text, std::optional<std::string>& reasoning);
void read_gemini_answer(const nlohmann::json& answer, std::string& text, std::optional<std::string>& reasoning);

// Every string longer than 60000 characters cut to 60000 followed by "… [truncated {n} chars]";
// the number of strings cut.
std::size_t cap_provider_payload(nlohmann::json& value);

}  // namespace quillmere::chat_engine
