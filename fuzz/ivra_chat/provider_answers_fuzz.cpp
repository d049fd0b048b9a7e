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

#include "chat_engine/dialect_requests.h"
#include "chat_engine/tool_pairing.h"
#include "chat_engine/tool_response.h"
#include "chat_engine/usage_extract.h"
#include "codec/outside_json.h"

using namespace quillmere;
using Json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = codec::parse_outside_json(text);
  if (!read) return 0;
  const Json& v = *read;
  (void)chat_engine::parse_openai_tool_response(v, chat_engine::extract_usage(v, false));
  (void)chat_engine::parse_anthropic_tool_response(v, chat_engine::extract_usage(v, true));
  (void)chat_engine::parse_gemini_tool_response(v, chat_engine::extract_gemini_usage(v));
  (void)chat_engine::extract_anthropic_message_usage(v);
  for (auto d : {providers::Dialect::kOpenAi, providers::Dialect::kAnthropic, providers::Dialect::kGemini})
    if (auto a = chat_engine::read_completion_answer(d, v)) (void)Json(a->text).dump(-1, ' ', false, Json::error_handler_t::replace);
  Json messages = v.is_array() ? v : Json::array({v});
  (void)chat_engine::build_gemini_contents(messages).dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)chat_engine::anthropic_messages(messages).dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)chat_engine::gemini_clean_schema(v).dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)chat_engine::extract_citations(v);
  Json copy = v;
  (void)chat_engine::cap_provider_payload(copy);
  Json paired = messages;
  (void)chat_engine::validate_tool_pairing(paired);
  if (chat_engine::validate_tool_pairing(paired) != 0) std::abort();
  (void)chat_engine::provider_formatted_blocks(messages, "anthropic").dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
