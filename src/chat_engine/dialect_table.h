// One entry per provider dialect: which providers speak it, its default address and key test, how
// its request is built and made a stream, where its reasoning keys go, how its whole answers, tool
// answers and usage read, and how its stream events read and a stream of it ends; and the rules of
// the service that names the dialect. Code that differs by dialect looks the entry up once and
// goes through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat_engine/provider_retry.h"
#include "chat_engine/reasoning_params.h"
#include "chat_engine/tool_response.h"
#include "ivra_chat/token_usage.h"
#include "layout/data_folders.h"
#include "providers/dialect.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

struct DialectRequestInput;
class StreamEvents;

struct DialectEntry {
  providers::Dialect dialect;

  // Who speaks it: the built-in provider whose id names the dialect ("" for the OpenAI-compatible
  // one, which every other built-in provider speaks) and the `compatible_api` a custom provider
  // gives to speak it.
  std::string_view named_by_provider;
  std::string_view custom_compatible_api;
  std::string_view default_base_url;  // when the provider record has none

  // The key test: a GET of the trimmed base URL and this path, with the key in these headers.
  std::string_view models_path;
  http_client::Headers (*key_headers)(const std::string& key);

  // Rules of the service that names the dialect. They follow the provider id, not the dialect: a
  // custom provider speaking the dialect keeps the OpenAI-compatible entry's rules here.
  std::uint32_t unset_effort_max_tokens;  // the output limit when no effort is given
  // The keys (and limit) for a reasoning budget and for reasoning off; null where the provider's
  // own rules (reasoning_params.cpp) decide.
  void (*reasoning_on)(std::uint32_t budget, std::optional<std::uint64_t> ceiling, ReasoningParams& params);
  void (*reasoning_off)(ReasoningParams& params);
  bool echoes_reasoning_in_history;   // earlier turns' reasoning goes back to the provider
  bool tool_results_as_user_blocks;   // a tool result is a user message of one tool_result block
  bool inlines_data_url_images;       // an image_url block holding a data URL becomes a base64 image block

  // Requests. `build_request` fills the url, the headers and the body (without the reasoning
  // keys) for the trimmed base URL; it may drop keys in `reasoning_keys` that the conversation
  // cannot take.
  void (*build_request)(const std::string& base, const DialectRequestInput& input, nlohmann::json& reasoning_keys,
                        ProviderRequest& request);
  std::string_view reasoning_member;  // the body member that takes the reasoning keys; "" for the top level
  // The reasoning keys stay off a conversation that already holds assistant turns.
  bool reasoning_keys_only_on_fresh_conversation;
  void (*make_streaming)(ProviderRequest& request);

  // Whole answers.
  std::optional<ivra_chat::TokenUsage> (*answer_usage)(const nlohmann::json& answer);
  // The answer's text (untrimmed) and its reasoning (trimmed, absent when empty).
  void (*read_answer)(const nlohmann::json& answer, std::string& text, std::optional<std::string>& reasoning);
  Result<ToolUseResponse> (*parse_tool_answer)(const nlohmann::json& answer, std::optional<ivra_chat::TokenUsage> usage);

  // Streams.
  void (StreamEvents::*stream_event)(const nlohmann::json& event);
  bool ends_open_calls_at_finish;  // tool calls still open when the stream ends get their end then
  bool calls_from_blocks;          // tool calls are the stream's "tool_use" blocks
  std::string_view (*finish_reason_when_none)(bool needs_tool_response);
};

const DialectEntry& dialect_entry(providers::Dialect dialect);

// The entry named by a provider id alone: the built-in provider's own dialect, the
// OpenAI-compatible one for any other id.
const DialectEntry& dialect_named_by(std::string_view provider_id);

// The dialect a provider speaks: the one its id names, or for a custom provider the one its
// `compatible_api` names (OpenAI-compatible when the provider is not found).
providers::Dialect provider_dialect(const layout::DataDir& data, std::string_view provider_id);

// A whole tool-use answer read in its dialect, with its usage.
Result<ToolUseResponse> read_tool_answer(providers::Dialect dialect, const nlohmann::json& answer);

}  // namespace quillmere::chat_engine
