// The requests of the commands that manage a session as a whole, read from the JSON value of
// their `req`, and CompactionResult, the answer of `compact_session` (a JSON value).
//
// Field 1 of every request is `session_id` (text, required). "optional" fields read a missing
// key and null as absent, but the array form must still hold them; "defaulted" fields may also
// be left off the end of an array.
//   EnsureChatSessionRequest: `agentname` (also `agent_id`), `label`, `workspace_scope`
//     (the last two defaulted: absent).
//   RenameSessionRequest `new_title`, ArchiveSessionRequest `archived` (flag),
//   MoveChatSessionRequest `new_workspace_scope`, TruncateSessionRequest `before_ts`,
//   DropTrailingErrorMessagesRequest `agentname` (also `agent_id`): all required.
//   TruncateSessionRequest also takes `message_id` (defaulted: absent): the first message to
//     remove, for a cut that time stamps of whole seconds cannot place; and `keep_first`
//     (defaulted: absent), for a cut by time stamp alone: how many of the messages stored at or
//     after `before_ts` (the first ones, in stored order) stay, so that the earlier messages of
//     the cut's second are kept as they are in the same step.
//   SetSessionElevatedAccessRequest: `agentname` (required, no second key), `file_access`
//     (optional; absent withdraws the grant).
//   SaveSessionSettingsRequest: `agent_settings` (any JSON value, null when missing),
//     `display_mode`, `auto_approve`, `todos_visible`, `thinking_display` (defaulted: absent).
//   CompactSessionRequest: `summarize_model`, `summarize_provider_id` (optional), `trigger`
//     (defaulted: absent).
// CompactionResult: `session_id`, `summary`, `messages_removed`, `tokens_freed`,
//   `compacted_at`, `handoff_written`, always all written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "codec/record.h"
#include "codec/value.h"

namespace quillmere::ivra_chat {

struct EnsureChatSessionRequest {
  std::string session_id;
  std::string agentname;
  std::optional<std::string> label;
  std::optional<std::string> workspace_scope;
  friend bool operator==(const EnsureChatSessionRequest&, const EnsureChatSessionRequest&) = default;
};

struct RenameSessionRequest {
  std::string session_id;
  std::string new_title;
  friend bool operator==(const RenameSessionRequest&, const RenameSessionRequest&) = default;
};

struct ArchiveSessionRequest {
  std::string session_id;
  bool archived = false;
  friend bool operator==(const ArchiveSessionRequest&, const ArchiveSessionRequest&) = default;
};

struct MoveChatSessionRequest {
  std::string session_id;
  std::string new_workspace_scope;
  friend bool operator==(const MoveChatSessionRequest&, const MoveChatSessionRequest&) = default;
};

struct TruncateSessionRequest {
  std::string session_id;
  std::string before_ts;
  std::optional<std::string> message_id;
  std::optional<std::uint64_t> keep_first;
  friend bool operator==(const TruncateSessionRequest&, const TruncateSessionRequest&) = default;
};

struct SetSessionElevatedAccessRequest {
  std::string session_id;
  std::string agentname;
  std::optional<std::string> file_access;  // "read_only", "read_write" or "full"
  friend bool operator==(const SetSessionElevatedAccessRequest&, const SetSessionElevatedAccessRequest&) = default;
};

struct SaveSessionSettingsRequest {
  std::string session_id;
  codec::Value agent_settings;
  std::optional<std::string> display_mode;
  std::optional<bool> auto_approve;
  std::optional<bool> todos_visible;
  std::optional<std::string> thinking_display;
  friend bool operator==(const SaveSessionSettingsRequest&, const SaveSessionSettingsRequest&) = default;
};

struct DropTrailingErrorMessagesRequest {
  std::string session_id;
  std::string agentname;
  friend bool operator==(const DropTrailingErrorMessagesRequest&, const DropTrailingErrorMessagesRequest&) = default;
};

struct CompactSessionRequest {
  std::string session_id;
  std::optional<std::string> summarize_model;
  std::optional<std::string> summarize_provider_id;
  std::optional<std::string> trigger;
  friend bool operator==(const CompactSessionRequest&, const CompactSessionRequest&) = default;
};

struct CompactionResult {
  std::string session_id;
  std::string summary;
  std::uint64_t messages_removed = 0;
  std::uint64_t tokens_freed = 0;
  std::string compacted_at;
  bool handoff_written = false;
  friend bool operator==(const CompactionResult&, const CompactionResult&) = default;
};

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::EnsureChatSessionRequest> {
  using T = ivra_chat::EnsureChatSessionRequest;
  static constexpr std::string_view name = "EnsureChatSessionRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("agentname", &T::agentname).with_alias("agent_id"),
      field("label", &T::label).optional(),
      field("workspace_scope", &T::workspace_scope).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::RenameSessionRequest> {
  using T = ivra_chat::RenameSessionRequest;
  static constexpr std::string_view name = "RenameSessionRequest";
  static constexpr auto fields = std::tuple{field("session_id", &T::session_id), field("new_title", &T::new_title)};
};

template <>
struct RecordTraits<ivra_chat::ArchiveSessionRequest> {
  using T = ivra_chat::ArchiveSessionRequest;
  static constexpr std::string_view name = "ArchiveSessionRequest";
  static constexpr auto fields = std::tuple{field("session_id", &T::session_id), field("archived", &T::archived)};
};

template <>
struct RecordTraits<ivra_chat::MoveChatSessionRequest> {
  using T = ivra_chat::MoveChatSessionRequest;
  static constexpr std::string_view name = "MoveChatSessionRequest";
  static constexpr auto fields =
      std::tuple{field("session_id", &T::session_id), field("new_workspace_scope", &T::new_workspace_scope)};
};

template <>
struct RecordTraits<ivra_chat::TruncateSessionRequest> {
  using T = ivra_chat::TruncateSessionRequest;
  static constexpr std::string_view name = "TruncateSessionRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("before_ts", &T::before_ts),
      field("message_id", &T::message_id).optional(),
      field("keep_first", &T::keep_first).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::SetSessionElevatedAccessRequest> {
  using T = ivra_chat::SetSessionElevatedAccessRequest;
  static constexpr std::string_view name = "SetSessionElevatedAccessRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("agentname", &T::agentname),
      field("file_access", &T::file_access).optional().array_required(),
  };
};

template <>
struct RecordTraits<ivra_chat::SaveSessionSettingsRequest> {
  using T = ivra_chat::SaveSessionSettingsRequest;
  static constexpr std::string_view name = "SaveSessionSettingsRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("agent_settings", &T::agent_settings).defaulted(),
      field("display_mode", &T::display_mode).optional(),
      field("auto_approve", &T::auto_approve).optional(),
      field("todos_visible", &T::todos_visible).optional(),
      field("thinking_display", &T::thinking_display).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::DropTrailingErrorMessagesRequest> {
  using T = ivra_chat::DropTrailingErrorMessagesRequest;
  static constexpr std::string_view name = "DropTrailingErrorMessagesRequest";
  static constexpr auto fields =
      std::tuple{field("session_id", &T::session_id), field("agentname", &T::agentname).with_alias("agent_id")};
};

template <>
struct RecordTraits<ivra_chat::CompactSessionRequest> {
  using T = ivra_chat::CompactSessionRequest;
  static constexpr std::string_view name = "CompactSessionRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("summarize_model", &T::summarize_model).optional().array_required(),
      field("summarize_provider_id", &T::summarize_provider_id).optional().array_required(),
      field("trigger", &T::trigger).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::CompactionResult> {
  using T = ivra_chat::CompactionResult;
  static constexpr std::string_view name = "CompactionResult";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("summary", &T::summary),
      field("messages_removed", &T::messages_removed),
      field("tokens_freed", &T::tokens_freed),
      field("compacted_at", &T::compacted_at),
      field("handoff_written", &T::handoff_written),
  };
};

}  // namespace quillmere::codec
