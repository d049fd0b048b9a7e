#include "chat_turn/prompt_services.h"

#include "injection_guard/transport.h"
#include "ivra_chat/stream_call.h"

namespace quillmere::chat_turn {

using Json = nlohmann::json;

TurnPrompt compose_turn_system_prompt(const TurnPromptInputs&) { return {std::string(kFallbackSystemPrompt), false}; }

// The streamed turn's composition: one form of the prompt with a prior summary for every turn.
std::string compose_effective_system_prompt(std::string_view system_prompt, std::string_view summary) {
  return ivra_chat::compose_effective_system_prompt(std::string(system_prompt), std::string(summary));
}

std::size_t contain_tool_messages(Json& messages) {
  // The guard's own containment: it knows the blocks it made, so a tool result that only begins
  // like a block is wrapped all the same.
  if (!messages.is_array()) return 0;
  std::vector<Json> list = messages.get<std::vector<Json>>();
  const std::size_t wrapped = injection_guard::contain_tool_messages(list);
  if (wrapped > 0) messages = Json(std::move(list));
  return wrapped;
}

}  // namespace quillmere::chat_turn
