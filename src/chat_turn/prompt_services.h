// What a chat turn needs of system-prompt composition and of the untrusted-data fencing, in one
// place: the prompt module composes the prompt, the injection guard fences.
//
// - compose_turn_system_prompt: the model's posture, the warm memory of that posture (when the
//   caller gives none) with the armed recall, the system prompt of the agent's context with its
//   accounting (the tools' estimated tokens added) and the turn's injection-mass trace.
// - compose_effective_system_prompt: the prompt unchanged when the summary of earlier, compacted
//   turns is empty, else the prompt, a blank line and the summary as a "prior conversation
//   summary" data block.
// - contain_tool_messages: every tool result of a provider message list ("tool" messages and
//   "tool_result" blocks of user messages) fenced in place with its injection signals; a result
//   this process fenced already is left as it is. The number of messages changed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivra_chat/multi_agent_context.h"
#include "layout/data_folders.h"

namespace quillmere::chat_turn {

inline constexpr std::string_view kFallbackSystemPrompt = "You are IVRA, a helpful AI assistant.";

struct TurnPromptInputs {
  // Made from its data directory, which has no empty value ({.data = ...}); every other field
  // starts empty.
  layout::DataDir data;
  std::string agent{};
  std::string provider_id{};
  std::string model{};
  std::string session_id{};
  std::string user_message{};  // the turn's latest user text: the light posture's memory query
  bool cold = true;          // false for a tool-loop continuation (no injection-mass line then)
  std::optional<std::filesystem::path> bound_folder{};
  std::optional<std::string> display_mode{};
  std::optional<std::string> warm_memory{};
  std::optional<ivra_chat::MultiAgentContext> multi_agent_context{};
  std::optional<std::string> continuation_seed{};
  std::optional<std::string> active_app_mode{};
  std::optional<std::string> user_display_name{};  // from the user configuration when absent
  std::optional<std::string> username{};           // from the user configuration when absent
  std::optional<std::uint64_t> tool_schema_tokens{};  // tool-use turns: the tools' estimated tokens
};

struct TurnPrompt {
  std::string text;
  bool accounted = false;  // an accounting exists (and was traced)
};

TurnPrompt compose_turn_system_prompt(const TurnPromptInputs& inputs);

std::string compose_effective_system_prompt(std::string_view system_prompt, std::string_view summary);
std::size_t contain_tool_messages(nlohmann::json& messages);

}  // namespace quillmere::chat_turn
