/*
 * Builds a tool call from a model's argument text, reporting a parse failure inside the call
 * instead of failing.
 */
#include "ivra_chat/tool_records.h"

#include "codec/codec.h"

namespace quillmere::ivra_chat {

LlmToolCall tool_call_from_argument_text(std::string id, std::string name, std::string_view argument_text) {
  LlmToolCall call{.id = std::move(id), .name = std::move(name), .arguments = codec::Value::object(), .args_truncated = {}};
  if (auto parsed = codec::parse(argument_text)) {
    // Whatever value parsed is taken, so `arguments` may be an array or null here, not just an
    // object.
    call.arguments = std::move(*parsed);
  } else {
    call.args_truncated = parsed.error();
  }
  return call;
}

}  // namespace quillmere::ivra_chat
