/*
 * Reads token counts from the providers' differing usage objects into one TokenUsage, with a
 * single strict lookup behind all of them. The readers differ in what they insist on: a whole
 * answer needs both its prompt and completion counts, a message event only its input count, and
 * Gemini metadata neither. Reasoning and cached counts are optional and stay unset when absent,
 * which keeps "not reported" apart from 0.
 */
#include "chat_engine/usage_extract.h"

#include "chat_engine/json_lookup.h"

namespace quillmere::chat_engine {

namespace {

using Json = nlohmann::json;
using json_lookup::member;
using json_lookup::text;


// Takes a null container so that callers can pass on the lookup of an optional nested object
// unchecked. 7 is accepted; 7.0, "7" and -7 give nothing.
std::optional<std::uint64_t> count(const Json* container, const char* key) {
  if (!container) return std::nullopt;
  const Json* v = member(*container, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // The unsigned case comes first because the integer test above covers both kinds, and a value
  // beyond the signed 64-bit range must not go through `int64_t`.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  const auto i = v->get<std::int64_t>();
  if (i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

}  // namespace

std::optional<ivra_chat::TokenUsage> extract_usage(const Json& answer, bool anthropic) {
  const Json* usage = member(answer, "usage");
  if (!usage) return std::nullopt;
  ivra_chat::TokenUsage out;
  if (anthropic) {
    auto in = count(usage, "input_tokens");
    auto outc = count(usage, "output_tokens");
    if (!in || !outc) return std::nullopt;
    out.prompt_tokens = *in;
    out.completion_tokens = *outc;
    out.cached_tokens = count(usage, "cache_read_input_tokens");
    return out;
  }
  auto in = count(usage, "prompt_tokens");
  auto outc = count(usage, "completion_tokens");
  if (!in || !outc) return std::nullopt;
  out.prompt_tokens = *in;
  out.completion_tokens = *outc;
  out.reasoning_tokens = count(member(*usage, "completion_tokens_details"), "reasoning_tokens");
  out.cached_tokens = count(member(*usage, "prompt_tokens_details"), "cached_tokens");
  return out;
}

std::optional<ivra_chat::TokenUsage> extract_gemini_usage(const Json& answer) {
  const Json* meta = member(answer, "usageMetadata");
  if (!meta) return std::nullopt;
  ivra_chat::TokenUsage out;
  out.prompt_tokens = count(meta, "promptTokenCount").value_or(0);
  out.completion_tokens = count(meta, "candidatesTokenCount").value_or(0);
  out.reasoning_tokens = count(meta, "thoughtsTokenCount");
  out.cached_tokens = count(meta, "cachedContentTokenCount");
  return out;
}

std::optional<ivra_chat::TokenUsage> extract_anthropic_message_usage(const Json& event) {
  const Json* message = member(event, "message");
  const Json* usage = message ? member(*message, "usage") : nullptr;
  if (!usage) return std::nullopt;
  auto in = count(usage, "input_tokens");
  if (!in) return std::nullopt;
  ivra_chat::TokenUsage out;
  out.prompt_tokens = *in;
  // A missing output count becomes 0 here, so the prompt count is not lost with it.
  out.completion_tokens = count(usage, "output_tokens").value_or(0);
  out.cached_tokens = count(usage, "cache_read_input_tokens");
  return out;
}

}  // namespace quillmere::chat_engine
