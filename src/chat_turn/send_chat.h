// The bodies of the two non-streaming chat commands. Each runs one turn on the calling thread
// (file work and one blocking provider call) and always answers with the response envelope.
// `stop` is the turn's stop: when it fires the provider call ends and the turn fails with it,
// storing no answer.
//
// send_chat_message_impl: one user message answered by a plain completion; the user message is
// stored before the call, the assistant's answer (with its usage) after it, and the manifest
// gets the turn's tokens and cost. Result: session_id, user_message, assistant_message,
// session_label, provider_id, model, usage, estimated_cost, session_total_cost,
// reasoning_content, transcripts.
//
// send_chat_message_with_tools_impl: one provider turn with tool definitions; the request's
// "user" messages are stored (unless skip_persist), the answer is not (the UI stores the final
// one of a tool loop). Result: session_id, content, tool_calls, needs_tool_response,
// finish_reason, usage, estimated_cost, session_total_cost, provider_id, model, session_label,
// transcripts, ladder, and reasoning_content and citations when present.
#pragma once

#include <stop_token>

#include "ivra_chat/send_requests.h"
#include "utils/api_response.h"

namespace quillmere::chat_turn {

utils::ApiResponse send_chat_message_impl(ivra_chat::SendChatMessageRequest req, std::stop_token stop = {});
utils::ApiResponse send_chat_message_with_tools_impl(ivra_chat::SendToolUseChatRequest req, std::stop_token stop = {});

}  // namespace quillmere::chat_turn
