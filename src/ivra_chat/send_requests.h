// The requests of the three chat send commands, read from the JSON value of their `req`.
//
// SendChatMessageRequest (`send_chat_message`, 17 fields): `session_id` (optional), `agentname`
// (also under `agent_id`, required), `message` (required), then optional `workspace_scope`,
// `provider_id`, `model`, `mode`, `display_mode`, `reasoning_effort`, `attached_files`,
// `multi_agent_context`, `request_id`, `active_app_mode`, `continuation_handoff`,
// `user_message_id`, `mail_instruction`, `task_run`. The array form must hold positions 0 to 5.
//
// SendToolUseChatRequest (`send_chat_message_with_tools` and `..._stream`, 17 fields):
// `session_id` (optional), `agentname` (also `agent_id`), `messages` (list of any JSON value,
// required), optional `workspace_scope`, `provider_id`, `model`, `tools` (list of
// ToolDefinition, required), `skip_persist` (flag, false when missing, null refused), then
// optional `history_message_limit` (u64), `mode`, `display_mode`, `reasoning_effort`,
// `attached_files`, `multi_agent_context`, `request_id`, `active_app_mode`,
// `continuation_handoff`. The array form must hold positions 0 to 6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"
#include "ivra_chat/attached_file_payload.h"
#include "ivra_chat/multi_agent_context.h"
#include "ivra_chat/tool_records.h"

namespace quillmere::ivra_chat {

struct SendChatMessageRequest {
  std::optional<std::string> session_id;
  std::string agentname;
  std::string message;
  std::optional<std::string> workspace_scope;
  std::optional<std::string> provider_id;
  std::optional<std::string> model;
  std::optional<std::string> mode;
  std::optional<std::string> display_mode;  // "convo" or "work"
  std::optional<std::string> reasoning_effort;
  std::optional<std::vector<AttachedFilePayload>> attached_files;
  std::optional<MultiAgentContext> multi_agent_context;
  std::optional<std::string> request_id;
  std::optional<std::string> active_app_mode;
  std::optional<std::string> continuation_handoff;
  std::optional<std::string> user_message_id;
  std::optional<codec::Value> mail_instruction;
  std::optional<codec::Value> task_run;

  friend bool operator==(const SendChatMessageRequest&, const SendChatMessageRequest&) = default;
};

struct SendToolUseChatRequest {
  std::optional<std::string> session_id;
  std::string agentname;
  std::vector<codec::Value> messages;
  std::optional<std::string> workspace_scope;
  std::optional<std::string> provider_id;
  std::optional<std::string> model;
  std::vector<ToolDefinition> tools;
  bool skip_persist = false;
  std::optional<std::uint64_t> history_message_limit;
  std::optional<std::string> mode;
  std::optional<std::string> display_mode;
  std::optional<std::string> reasoning_effort;
  std::optional<std::vector<AttachedFilePayload>> attached_files;
  std::optional<MultiAgentContext> multi_agent_context;
  std::optional<std::string> request_id;
  std::optional<std::string> active_app_mode;
  std::optional<std::string> continuation_handoff;

  friend bool operator==(const SendToolUseChatRequest&, const SendToolUseChatRequest&) = default;
};

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::SendChatMessageRequest> {
  using T = ivra_chat::SendChatMessageRequest;
  static constexpr std::string_view name = "SendChatMessageRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id).optional().array_required(),
      field("agentname", &T::agentname).with_alias("agent_id"),
      field("message", &T::message),
      field("workspace_scope", &T::workspace_scope).optional().array_required(),
      field("provider_id", &T::provider_id).optional().array_required(),
      field("model", &T::model).optional().array_required(),
      field("mode", &T::mode).optional(),
      field("display_mode", &T::display_mode).optional(),
      field("reasoning_effort", &T::reasoning_effort).optional(),
      field("attached_files", &T::attached_files).optional(),
      field("multi_agent_context", &T::multi_agent_context).optional(),
      field("request_id", &T::request_id).optional(),
      field("active_app_mode", &T::active_app_mode).optional(),
      field("continuation_handoff", &T::continuation_handoff).optional(),
      field("user_message_id", &T::user_message_id).optional(),
      field("mail_instruction", &T::mail_instruction).optional(),
      field("task_run", &T::task_run).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::SendToolUseChatRequest> {
  using T = ivra_chat::SendToolUseChatRequest;
  static constexpr std::string_view name = "SendToolUseChatRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id).optional().array_required(),
      field("agentname", &T::agentname).with_alias("agent_id"),
      field("messages", &T::messages),
      field("workspace_scope", &T::workspace_scope).optional().array_required(),
      field("provider_id", &T::provider_id).optional().array_required(),
      field("model", &T::model).optional().array_required(),
      field("tools", &T::tools),
      field("skip_persist", &T::skip_persist).defaulted(),
      field("history_message_limit", &T::history_message_limit).optional(),
      field("mode", &T::mode).optional(),
      field("display_mode", &T::display_mode).optional(),
      field("reasoning_effort", &T::reasoning_effort).optional(),
      field("attached_files", &T::attached_files).optional(),
      field("multi_agent_context", &T::multi_agent_context).optional(),
      field("request_id", &T::request_id).optional(),
      field("active_app_mode", &T::active_app_mode).optional(),
      field("continuation_handoff", &T::continuation_handoff).optional(),
  };
};

}  // namespace quillmere::codec
