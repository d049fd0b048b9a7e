// The requests of the commands that read a session, read from the JSON value of their `req`,
// and ChatMessagesPage, the window of messages `load_chat_session_page` returns as a JSON value.
//
// LoadChatSessionRequest, GetSessionUsageRequest: `session_id`; GetChatSessionForWorkspaceRequest:
//   `workspace_id` (text, required; the array form holds exactly one value).
// ReadSessionHandoffRequest: `session_id` (required), `agentname` (optional; no second key).
// LoadChatSessionPageRequest: `session_id`, `offset`, `limit` (u64, required), `tail` (flag,
//   false when missing, null refused).
// ChatMessagesPage: `messages`, `total`, `has_older`, `has_newer`, `window_start`,
//   `window_end`, always all written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "ivra_chat/chat_message.h"

namespace quillmere::ivra_chat {

struct LoadChatSessionRequest {
  std::string session_id;
  friend bool operator==(const LoadChatSessionRequest&, const LoadChatSessionRequest&) = default;
};

struct GetSessionUsageRequest {
  std::string session_id;
  friend bool operator==(const GetSessionUsageRequest&, const GetSessionUsageRequest&) = default;
};

struct GetChatSessionForWorkspaceRequest {
  std::string workspace_id;
  friend bool operator==(const GetChatSessionForWorkspaceRequest&, const GetChatSessionForWorkspaceRequest&) = default;
};

struct ReadSessionHandoffRequest {
  std::string session_id;
  std::optional<std::string> agentname;
  friend bool operator==(const ReadSessionHandoffRequest&, const ReadSessionHandoffRequest&) = default;
};

struct LoadChatSessionPageRequest {
  std::string session_id;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  bool tail = false;
  friend bool operator==(const LoadChatSessionPageRequest&, const LoadChatSessionPageRequest&) = default;
};

struct ChatMessagesPage {
  std::vector<ChatMessage> messages;
  std::uint64_t total = 0;
  bool has_older = false;
  bool has_newer = false;
  std::uint64_t window_start = 0;
  std::uint64_t window_end = 0;
  friend bool operator==(const ChatMessagesPage&, const ChatMessagesPage&) = default;
};

// The frames a page request asks for out of `total`: [start, end). The limit is brought into 1
// to 50; with `tail` the window ends at the newest frame; a start beyond `total` is `total`.
struct PageWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
inline constexpr std::uint64_t kMaxPageLimit = 50;
PageWindow page_window(const LoadChatSessionPageRequest& req, std::uint64_t total);

// The page of the messages read for `window` (blank frames give none, so `window_end` counts
// the messages, not the frames).
ChatMessagesPage make_page(std::vector<ChatMessage> messages, std::uint64_t total, PageWindow window);

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::LoadChatSessionRequest> {
  using T = ivra_chat::LoadChatSessionRequest;
  static constexpr std::string_view name = "LoadChatSessionRequest";
  static constexpr auto fields = std::tuple{field("session_id", &T::session_id)};
};

template <>
struct RecordTraits<ivra_chat::GetSessionUsageRequest> {
  using T = ivra_chat::GetSessionUsageRequest;
  static constexpr std::string_view name = "GetSessionUsageRequest";
  static constexpr auto fields = std::tuple{field("session_id", &T::session_id)};
};

template <>
struct RecordTraits<ivra_chat::GetChatSessionForWorkspaceRequest> {
  using T = ivra_chat::GetChatSessionForWorkspaceRequest;
  static constexpr std::string_view name = "GetChatSessionForWorkspaceRequest";
  static constexpr auto fields = std::tuple{field("workspace_id", &T::workspace_id)};
};

template <>
struct RecordTraits<ivra_chat::ReadSessionHandoffRequest> {
  using T = ivra_chat::ReadSessionHandoffRequest;
  static constexpr std::string_view name = "ReadSessionHandoffRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("agentname", &T::agentname).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::LoadChatSessionPageRequest> {
  using T = ivra_chat::LoadChatSessionPageRequest;
  static constexpr std::string_view name = "LoadChatSessionPageRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("offset", &T::offset),
      field("limit", &T::limit),
      field("tail", &T::tail).defaulted(),
  };
};

template <>
struct RecordTraits<ivra_chat::ChatMessagesPage> {
  using T = ivra_chat::ChatMessagesPage;
  static constexpr std::string_view name = "ChatMessagesPage";
  static constexpr auto fields = std::tuple{
      field("messages", &T::messages),
      field("total", &T::total),
      field("has_older", &T::has_older),
      field("has_newer", &T::has_newer),
      field("window_start", &T::window_start),
      field("window_end", &T::window_end),
  };
};

}  // namespace quillmere::codec
