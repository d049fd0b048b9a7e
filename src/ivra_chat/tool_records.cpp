#include "ivra_chat/tool_records.h"

#include "crypto/digest.h"

#include "codec/codec.h"

namespace quillmere::ivra_chat {

std::uint64_t estimate_tool_tokens(const std::vector<ToolDefinition>& tools) {
  std::uint64_t total = 0;
  for (const ToolDefinition& tool : tools) total += (codec::write_compact(tool).size() + 3) / 4;
  return total;
}

std::string tool_arguments_digest(std::string_view argument_text) {
  const auto digest = crypto::sha256(argument_text);
  return "len=" + std::to_string(argument_text.size()) + " sha256=" + crypto::hex_lower(digest).substr(0, 16);
}

LlmToolCall tool_call_from_argument_text(std::string id, std::string name, std::string_view argument_text) {
  LlmToolCall call{.id = std::move(id), .name = std::move(name), .arguments = codec::Value::object(), .args_truncated = {}};
  if (auto parsed = codec::parse(argument_text)) {
    call.arguments = std::move(*parsed);
  } else {
    call.args_truncated = parsed.error();
  }
  return call;
}

}  // namespace quillmere::ivra_chat
