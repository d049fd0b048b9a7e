/*
 * Holds one constant entry of data and function pointers per dialect, and the lookups that pick an
 * entry. A caller turns a provider id into a dialect with provider_dialect, fetches the entry with
 * dialect_entry, and then calls through its pointers instead of branching on the dialect itself.
 * The entries point at the builders and readers of dialect_requests and at the handlers of
 * StreamEvents, while small differences are lambdas written in place. The entries are constant, so
 * lookups share no changing state.
 */
#include "chat_engine/dialect_table.h"

#include <algorithm>

#include "chat_engine/dialect_requests.h"
#include "chat_engine/stream_events.h"
#include "chat_engine/usage_extract.h"
#include "providers/custom_store.h"

namespace quillmere::chat_engine {

using Json = nlohmann::json;
using providers::Dialect;

namespace {

// The id and custom-provider lookups walk this list, so a new dialect has to be added here as well
// as to the switch in dialect_entry.
constexpr Dialect kDialects[] = {Dialect::kOpenAi, Dialect::kAnthropic, Dialect::kGemini};

}  // namespace

// The entries are static, so the returned reference stays valid for the whole run and callers may
// keep it.
const DialectEntry& dialect_entry(Dialect dialect) {
  // Both reasoning pointers are null in this entry, so code using them must test before calling.
  static constexpr DialectEntry kOpenAiEntry{
      .dialect = Dialect::kOpenAi,
      .named_by_provider = "",
      .custom_compatible_api = "openai",
      .default_base_url = "https://api.openai.com/v1",
      .models_path = "/models",
      .key_headers = [](const std::string& key) -> http_client::Headers { return {{"Authorization", "Bearer " + key}}; },
      .unset_effort_max_tokens = 16384,
      .reasoning_on = nullptr,
      .reasoning_off = nullptr,
      .echoes_reasoning_in_history = true,
      .tool_results_as_user_blocks = false,
      .inlines_data_url_images = false,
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

  static constexpr DialectEntry kAnthropicEntry{
      .dialect = Dialect::kAnthropic,
      .named_by_provider = "anthropic",
      .custom_compatible_api = "anthropic",
      .default_base_url = "https://api.anthropic.com",
      .models_path = "/v1/models",
      .key_headers = [](const std::string& key) -> http_client::Headers {
        // build_anthropic_request writes the same version header for completions; change the two
        // together.
        return {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
      },
      .unset_effort_max_tokens = 4096,
      .reasoning_on =
          [](std::uint32_t budget, std::optional<std::uint64_t> ceiling, ReasoningParams& p) {
            p.keys["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
            // The service needs max_tokens above the thinking budget, so 4096 tokens are kept for
            // the answer. With a budget of 8000 the floor is 12096: a catalog ceiling of 8192 is
            // raised to it, and one of 64000 stands.
            p.max_tokens = std::max(catalog_ceiling_or(budget + 4096, ceiling), budget + 4096);
          },
      .reasoning_off = [](ReasoningParams&) {},  // thinking stays off unless asked for
      .echoes_reasoning_in_history = false,
      .tool_results_as_user_blocks = true,
      .inlines_data_url_images = true,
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
        // Used when the stream named no finish reason; the values are the service's own stop
        // reasons for a tool call and a normal end.
        return needs_tool_response ? "tool_use" : "end_turn";
      },
  };

  // Differs from the other entries in where reasoning goes: its keys are merged under
  // "generationConfig". Turning reasoning off sends an explicit budget of 0, while the Anthropic
  // entry simply sends no key.
  static constexpr DialectEntry kGeminiEntry{
      .dialect = Dialect::kGemini,
      .named_by_provider = "google",
      .custom_compatible_api = "",
      .default_base_url = "https://generativelanguage.googleapis.com/v1beta",
      .models_path = "/models",
      .key_headers = [](const std::string& key) -> http_client::Headers { return {{"x-goog-api-key", key}}; },
      .unset_effort_max_tokens = 32768,
      .reasoning_on =
          [](std::uint32_t budget, std::optional<std::uint64_t> ceiling, ReasoningParams& p) {
            p.keys["thinkingConfig"] = {{"thinkingBudget", budget}};
            // The budget is not added to the limit here, unlike in the Anthropic entry.
            p.max_tokens = catalog_ceiling_or(32768, ceiling);
          },
      .reasoning_off = [](ReasoningParams& p) { p.keys["thinkingConfig"] = {{"thinkingBudget", 0}}; },
      .echoes_reasoning_in_history = false,
      .tool_results_as_user_blocks = false,
      .inlines_data_url_images = false,
      .build_request = &build_gemini_request,
      .reasoning_member = "generationConfig",
      .reasoning_keys_only_on_fresh_conversation = false,
      // The streaming method, with server-sent events; the body is the same.
      .make_streaming =
          [](ProviderRequest& r) {
            // The 17 characters of ":generateContent?" are replaced, turning
            // ":generateContent?key=K" into ":streamGenerateContent?alt=sse&key=K". The trailing
            // "&" joins the key parameter that follows. A second call finds no match and changes
            // nothing.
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
      return kAnthropicEntry;
    case Dialect::kGemini:
      return kGeminiEntry;
    case Dialect::kOpenAi:
      break;
  }
  // Reached for kOpenAi and for any value outside the enum's cases, so the function returns an
  // entry for whatever it is given.
  return kOpenAiEntry;
}

// The check for an empty name keeps an empty provider id from matching an entry that names no
// provider. Custom ids are not looked up here and get the OpenAI-compatible entry.
const DialectEntry& dialect_named_by(std::string_view provider_id) {
  for (Dialect d : kDialects)
    if (const DialectEntry& e = dialect_entry(d); !e.named_by_provider.empty() && e.named_by_provider == provider_id)
      return e;
  return dialect_entry(Dialect::kOpenAi);
}

// A provider id that names a dialect settles it at once, without reading the custom provider
// store. Only custom ids are looked up in the data folder, and a missing record or an unmatched
// compatible_api falls through to OpenAI.
Dialect provider_dialect(const layout::DataDir& data, std::string_view provider_id) {
  const DialectEntry& named = dialect_named_by(provider_id);
  // dialect_named_by returns an entry even when nothing matched; a non-empty name is what tells a
  // real match from that fallback.
  if (!named.named_by_provider.empty()) return named.dialect;
  if (providers::is_custom_provider_id(provider_id)) {
    auto custom = providers::find_custom_provider(data, provider_id);
    if (custom)
      for (Dialect d : kDialects)
        if (const DialectEntry& e = dialect_entry(d);
            !e.custom_compatible_api.empty() && e.custom_compatible_api == custom->compatible_api)
          return d;
  }
  return Dialect::kOpenAi;
}

// Usage is extracted from the same answer first and handed to the dialect's parser, which decides
// success or failure.
Result<ToolUseResponse> read_tool_answer(Dialect dialect, const Json& answer) {
  const DialectEntry& entry = dialect_entry(dialect);
  return entry.parse_tool_answer(answer, entry.answer_usage(answer));
}

}  // namespace quillmere::chat_engine
