#include "chat_engine/dialect_table.h"

#include "chat_engine/dialect_requests.h"
#include "chat_engine/stream_events.h"
#include "chat_engine/usage_extract.h"

namespace quillmere::chat_engine {

using Json = nlohmann::json;
using providers::Dialect;

const DialectEntry& dialect_entry(Dialect dialect) {
  static const DialectEntry kOpenAi{
      .dialect = Dialect::kOpenAi,
      .build_request = &build_openai_request,
      .reasoning_member = "",
      .reasoning_keys_only_on_fresh_conversation = false,
      .make_streaming = [](ProviderRequest& r) { r.body["stream"] = true; },
      .answer_usage = [](const Json& answer) { return extract_usage(answer, false); },
      .read_answer = &read_openai_answer,
      .parse_tool_answer = &parse_openai_tool_response,
      .stream_event = &StreamEvents::openai_chunk,
      .ends_open_calls_at_finish = true,
      .calls_from_blocks = false,
      .finish_reason_when_none = [](bool) -> std::string_view { return "stop"; },
  };
  static const DialectEntry kAnthropic{
      .dialect = Dialect::kAnthropic,
      .build_request = &build_anthropic_request,
      .reasoning_member = "",
      .reasoning_keys_only_on_fresh_conversation = true,
      .make_streaming = [](ProviderRequest& r) { r.body["stream"] = true; },
      .answer_usage = [](const Json& answer) { return extract_usage(answer, true); },
      .read_answer = &read_anthropic_answer,
      .parse_tool_answer = &parse_anthropic_tool_response,
      .stream_event = &StreamEvents::anthropic_event,
      .ends_open_calls_at_finish = false,
      .calls_from_blocks = true,
      .finish_reason_when_none = [](bool needs_tool_response) -> std::string_view {
        return needs_tool_response ? "tool_use" : "end_turn";
      },
  };
  static const DialectEntry kGemini{
      .dialect = Dialect::kGemini,
      .build_request = &build_gemini_request,
      .reasoning_member = "generationConfig",
      .reasoning_keys_only_on_fresh_conversation = false,
      // The streaming method, with server-sent events; the body is the same.
      .make_streaming =
          [](ProviderRequest& r) {
            const auto at = r.url.find(":generateContent?");
            if (at != std::string::npos) r.url.replace(at, 17, ":streamGenerateContent?alt=sse&");
          },
      .answer_usage = &extract_gemini_usage,
      .read_answer = &read_gemini_answer,
      .parse_tool_answer = &parse_gemini_tool_response,
      .stream_event = &StreamEvents::gemini_event,
      .ends_open_calls_at_finish = false,
      .calls_from_blocks = false,
      .finish_reason_when_none = [](bool) -> std::string_view { return "STOP"; },
  };
  switch (dialect) {
    case Dialect::kAnthropic:
      return kAnthropic;
    case Dialect::kGemini:
      return kGemini;
    case Dialect::kOpenAi:
      break;
  }
  return kOpenAi;
}

Result<ToolUseResponse> read_tool_answer(Dialect dialect, const Json& answer) {
  const DialectEntry& entry = dialect_entry(dialect);
  return entry.parse_tool_answer(answer, entry.answer_usage(answer));
}

}  // namespace quillmere::chat_engine
