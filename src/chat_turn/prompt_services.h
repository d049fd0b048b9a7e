// What a chat turn needs of system-prompt composition and of tool-result containment, in the
// least form, all in this one file: the prompt module and the injection guard's containment
// replace it, and nothing else in the turn changes when they do. The fencing itself is the
// injection guard's.
//
// - compose_turn_system_prompt: the system prompt of a turn and its accounting. Until the prompt
//   module is built it gives the fixed prompt a turn falls back to when composition fails
//   ("You are IVRA, a helpful AI assistant.") with no accounting.
// - compose_effective_system_prompt: the prompt unchanged when the summary of earlier, compacted
//   turns is empty, else the prompt, a blank line and the summary fenced as untrusted data under
//   the title "prior conversation summary".
// - contain_tool_messages: the content of every tool result of a provider message list ("tool"
//   messages and "tool_result" blocks of user messages) fenced in place by the injection guard; a
//   block the guard made is left as it is, a content that only looks like one is fenced. The
//   number of messages changed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivra_chat/multi_agent_context.h"

namespace quillmere::chat_turn {

inline constexpr std::string_view kFallbackSystemPrompt = "You are IVRA, a helpful AI assistant.";

struct TurnPromptInputs {
  std::filesystem::path data;
  std::string agent;
  std::optional<std::filesystem::path> bound_folder;
  std::optional<std::string> display_mode;
  std::optional<std::string> warm_memory;
  std::optional<ivra_chat::MultiAgentContext> multi_agent_context;
  std::optional<std::string> continuation_seed;
  std::optional<std::string> active_app_mode;
  std::optional<std::string> user_display_name;
  std::optional<std::string> username;
  std::optional<std::uint64_t> tool_schema_tokens;  // tool-use turns: the tools' estimated tokens
};

struct TurnPrompt {
  std::string text;
  bool accounted = false;  // an accounting exists (and was traced)
};

TurnPrompt compose_turn_system_prompt(const TurnPromptInputs& inputs);

std::string compose_effective_system_prompt(std::string_view system_prompt, std::string_view summary);
std::size_t contain_tool_messages(nlohmann::json& messages);

}  // namespace quillmere::chat_turn
