// The preparation of a tool-use turn, in the pieces the non-streaming and the streamed tool-use
// commands share: the turn's context (agent, provider, session, prompt, attachments, trimmed
// history), the provider message list built from it and the request's messages, and the
// storing of the request's user messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_engine/history_trim.h"
#include "layout/data_folders.h"
#include "chat_turn/attachment_services.h"
#include "chat_turn/prompt_services.h"
#include "chat_turn/turn_steps.h"
#include "ivra_chat/send_requests.h"

namespace quillmere::chat_turn {

struct ToolTurnContext {
  layout::DataDir data;
  std::string agent;
  TurnProvider provider;
  TurnSession session;
  TurnPrompt prompt;
  agents::AgentPluginBindings bindings;
  ModelFacts facts;
  StoredAttachments attachments;
  std::vector<ivra_chat::ChatMessage> history;  // stored, not compacted
  std::vector<ivra_chat::ChatMessage> trimmed;
  chat_engine::TranscriptLadderStats ladder;
  // "catalog", or "fallback:131072" when the context window was unknown.
  std::string window_text() const;
};

// Data directory, agent, assignment, provider, session (id checked), prompt, attachments, stored
// history and its trimming. `cold` is false for a tool-loop continuation, whose prompt gets no
// injection-mass line. `history_limit`, when given, keeps only that many of the newest stored
// messages (a voice call's cap) before the budget trimming and the duplicate checks.
TurnStep<ToolTurnContext> prepare_tool_turn(const ivra_chat::SendToolUseChatRequest& req, bool cold = true,
                                            std::optional<std::uint64_t> history_limit = std::nullopt);

struct ToolTurnMessages {
  nlohmann::json messages = nlohmann::json::array();  // history, then the request's messages
  std::optional<nlohmann::json> media_blocks;
  std::size_t expanded = 0;   // transcript entries expanded from the history
  std::size_t unpaired = 0;   // removed by the tool-pairing check
};
// The provider message list: the expanded history and the request's messages (their "id" keys
// removed, office pills expanded in both and traced under `office_trace_label`, attached texts put
// into the first user text, media planned unless `with_media` is false), tool results fenced,
// pairing repaired, strings capped; each step traced. Fails when the media plan refuses the model
// (VALIDATION_ERROR on "model").
TurnStep<ToolTurnMessages> build_tool_turn_messages(const ToolTurnContext& ctx, const ivra_chat::SendToolUseChatRequest& req,
                                                    bool with_media, std::string_view office_trace_label = "tools-sync");

// Stores each "user" message of the request (errors skipped), then bootstraps a new session
// labelled from the first user text ("Tool-use session" without one).
void store_tool_turn_user_messages(const ToolTurnContext& ctx, const ivra_chat::SendToolUseChatRequest& req);

// The first "user" text of the request's messages, when there is one.
std::optional<std::string> first_user_text(const std::vector<codec::Value>& messages);

}  // namespace quillmere::chat_turn
