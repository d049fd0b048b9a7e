// One entry per provider dialect: how its request is built and made a stream, where its reasoning
// keys go, how its whole answers, tool answers and usage read, and how its stream events read and
// a stream of it ends. Code that differs by dialect looks the entry up once and goes through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat_engine/provider_retry.h"
#include "chat_engine/tool_response.h"
#include "ivra_chat/token_usage.h"
#include "providers/dialect.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

struct DialectRequestInput;
class StreamEvents;

struct DialectEntry {
  providers::Dialect dialect;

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

// A whole tool-use answer read in its dialect, with its usage.
Result<ToolUseResponse> read_tool_answer(providers::Dialect dialect, const nlohmann::json& answer);

}  // namespace quillmere::chat_engine
