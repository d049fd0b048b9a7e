/*
 * Prices tool definitions by their serialized size and reduces a call's argument text to a short
 * fingerprint.
 */
#include "chat_engine/tool_costs.h"

#include "codec/codec.h"
#include "crypto/digest.h"

namespace quillmere::chat_engine {

std::uint64_t estimate_tool_tokens(const std::vector<ivra_chat::ToolDefinition>& tools) {
  std::uint64_t total = 0;
  // Rounding up happens per tool: two definitions of 5 bytes cost 2 + 2 tokens, not 3.
  for (const ivra_chat::ToolDefinition& tool : tools) total += (codec::write_compact(tool).size() + 3) / 4;
  return total;
}

std::string tool_arguments_digest(std::string_view argument_text) {
  const auto digest = crypto::sha256(argument_text);
  return "len=" + std::to_string(argument_text.size()) + " sha256=" + crypto::hex_lower(digest).substr(0, 16);
}

}  // namespace quillmere::chat_engine
