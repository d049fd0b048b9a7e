// The result of one tool-use provider turn and the three dialects' parsers of a whole,
// non-streamed answer. The parsers are pure: they neither change the answer nor log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivra_chat/token_usage.h"
#include "ivra_chat/tool_records.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

struct ToolUseResponse {
  std::string content;
  std::vector<ivra_chat::LlmToolCall> tool_calls;
  bool needs_tool_response = false;
  std::optional<ivra_chat::TokenUsage> usage;
  std::string finish_reason;
  std::optional<std::string> reasoning_content;
  std::vector<ivra_chat::Citation> citations;
  std::optional<std::string> stream_end_reason;
};

Result<ToolUseResponse> parse_openai_tool_response(const nlohmann::json& answer, std::optional<ivra_chat::TokenUsage> usage);
Result<ToolUseResponse> parse_anthropic_tool_response(const nlohmann::json& answer, std::optional<ivra_chat::TokenUsage> usage);
Result<ToolUseResponse> parse_gemini_tool_response(const nlohmann::json& answer, std::optional<ivra_chat::TokenUsage> usage);

// The sources cited anywhere in an answer (any depth): "http" texts listed under "citations",
// the entries under "annotations", "search_results", "groundingChunks" and "grounding_chunks",
// and objects typed "web_search_result" or "web_search_result_location"; each URL once, in the
// order first met.
std::vector<ivra_chat::Citation> extract_citations(const nlohmann::json& answer);

}  // namespace quillmere::chat_engine
