/*
 * Gathers the facts of a turn and the fields of its request into one input record, has the prompt
 * composed from it, and returns only the text of the result.
 */
#include "stream_turn/turn_prompt.h"

#include "chat_store/session_commands.h"
#include "chat_turn/prompt_services.h"
#include "chat_turn/turn_steps.h"
#include "ivra_chat/tool_records.h"

namespace quillmere::stream_turn {

std::string turn_system_prompt(const TurnPromptFacts& facts, const ivra_chat::SendToolUseChatRequest& req) {
  chat_turn::TurnPromptInputs in;
  in.data = facts.data;
  in.agent = facts.agent;
  in.provider_id = facts.provider_id;
  in.model = facts.model;
  in.session_id = facts.session_id;
  in.user_message = facts.user_message;
  in.cold = facts.cold;
  in.bound_folder = chat_store::bound_workspace_folder(facts.data, facts.agent, facts.session_id, req.workspace_scope);
  in.display_mode = req.display_mode;
  in.multi_agent_context = req.multi_agent_context;
  // The handoff comes from the request, so it goes through the sanitizer before it can reach the
  // prompt.
  in.continuation_seed = chat_turn::sanitize_continuation_seed(req.continuation_handoff);
  in.active_app_mode = req.active_app_mode;
  // Without tools the field keeps its default and no estimate is made.
  if (!req.tools.empty()) in.tool_schema_tokens = ivra_chat::estimate_tool_tokens(req.tools);
  return chat_turn::compose_turn_system_prompt(in).text;
}

}  // namespace quillmere::stream_turn
