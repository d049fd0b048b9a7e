// The system prompt of a streamed chat turn: the chat turns' composition (posture, warm memory,
// the prompt of the agent's context with its accounting and trace), from the streamed request.
#pragma once

#include <filesystem>
#include <string>

#include "ivra_chat/send_requests.h"

namespace quillmere::stream_turn {

struct TurnPromptFacts {
  std::filesystem::path data;
  std::string agent;
  std::string provider_id;
  std::string model;
  std::string session_id;
  std::string user_message;  // the turn's user text
  bool cold = true;          // not a tool-loop continuation
};

std::string turn_system_prompt(const TurnPromptFacts& facts, const ivra_chat::SendToolUseChatRequest& req);

}  // namespace quillmere::stream_turn
