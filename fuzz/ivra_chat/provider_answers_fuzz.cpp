// Provider answers are outside bytes, read as the program reads them (nesting bounded): every
// reader of them (the three tool-response parsers, the plain-answer reader, usage extraction,
// citations) and every converter of a conversation into a dialect's form must take any JSON
// without failing, and what they give must write back as JSON.
// The tool-pairing repair must end on any list and leave one that needs no further repair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codec/outside_json.h"
#include "ivra_chat/dialect_requests.h"
#include "ivra_chat/tool_pairing.h"
#include "ivra_chat/tool_response.h"
#include "ivra_chat/usage_extract.h"

using namespace quillmere;
using Json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = codec::parse_outside_json(text);
  if (!read) return 0;
  const Json& v = *read;
  (void)ivra_chat::parse_openai_tool_response(v, ivra_chat::extract_usage(v, false));
  (void)ivra_chat::parse_anthropic_tool_response(v, ivra_chat::extract_usage(v, true));
  (void)ivra_chat::parse_gemini_tool_response(v, ivra_chat::extract_gemini_usage(v));
  (void)ivra_chat::extract_anthropic_message_usage(v);
  for (auto d : {providers::Dialect::kOpenAi, providers::Dialect::kAnthropic, providers::Dialect::kGemini})
    if (auto a = ivra_chat::read_completion_answer(d, v)) (void)Json(a->text).dump(-1, ' ', false, Json::error_handler_t::replace);
  Json messages = v.is_array() ? v : Json::array({v});
  (void)ivra_chat::build_gemini_contents(messages).dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)ivra_chat::anthropic_messages(messages).dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)ivra_chat::gemini_clean_schema(v).dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)ivra_chat::extract_citations(v);
  Json copy = v;
  (void)ivra_chat::cap_provider_payload(copy);
  Json paired = messages;
  (void)ivra_chat::validate_tool_pairing(paired);
  if (ivra_chat::validate_tool_pairing(paired) != 0) std::abort();
  (void)ivra_chat::provider_formatted_blocks(messages, "anthropic").dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
