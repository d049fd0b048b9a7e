// The requests of the commands that store messages and what belongs to them, read from the JSON
// value of their `req`. Optional fields read null as absent; the array forms may end after the
// required fields.
//
// PersistUserMessageRequest: `session_id`, `content` (required), `id`.
// PersistAssistantMessageRequest (17): `session_id`, `content` (required), `prompt_tokens`,
//   `completion_tokens` (u64), `id`, `turn_id`, `run_id`, `generated_files` (list of any JSON
//   value), `error` (flag), `transcript` (list of TranscriptEntry), then the cards `ask_user`,
//   `workflow_proposal`, `sources`, `ssh_setup`, `forge_release`, `git_identity`, `proposal` -
//   `sources` before `ssh_setup`, unlike ChatMessage, which matters for the array form.
// PersistSystemMessageRequest: `session_id` (required), `id`, `interrupted` (flag, false when
//   missing, null refused), `content`.
// SaveGeneratedFilesRequest: `session_id`, `files` (list of any JSON value), both required.
// AttachAgentAudioRequest: `session_id`, `agentname` (also `agent_id`), `message_id`,
//   `audio_base64`, `mime_type`, all required text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"
#include "ivra_chat/transcript.h"

namespace quillmere::ivra_chat {

struct PersistUserMessageRequest {
  std::string session_id;
  std::string content;
  std::optional<std::string> id;

  friend bool operator==(const PersistUserMessageRequest&, const PersistUserMessageRequest&) = default;
};

struct PersistAssistantMessageRequest {
  std::string session_id;
  std::string content;
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<std::string> id;
  std::optional<std::string> turn_id;
  std::optional<std::string> run_id;
  std::optional<std::vector<codec::Value>> generated_files;
  std::optional<bool> error;
  std::optional<std::vector<TranscriptEntry>> transcript;
  std::optional<codec::Value> ask_user;
  std::optional<codec::Value> workflow_proposal;
  std::optional<codec::Value> sources;
  std::optional<codec::Value> ssh_setup;
  std::optional<codec::Value> forge_release;
  std::optional<codec::Value> git_identity;
  std::optional<codec::Value> proposal;

  friend bool operator==(const PersistAssistantMessageRequest&, const PersistAssistantMessageRequest&) = default;
};

struct PersistSystemMessageRequest {
  std::string session_id;
  std::optional<std::string> id;
  bool interrupted = false;
  std::optional<std::string> content;

  friend bool operator==(const PersistSystemMessageRequest&, const PersistSystemMessageRequest&) = default;
};

struct SaveGeneratedFilesRequest {
  std::string session_id;
  std::vector<codec::Value> files;

  friend bool operator==(const SaveGeneratedFilesRequest&, const SaveGeneratedFilesRequest&) = default;
};

struct AttachAgentAudioRequest {
  std::string session_id;
  std::string agentname;
  std::string message_id;
  std::string audio_base64;
  std::string mime_type;

  friend bool operator==(const AttachAgentAudioRequest&, const AttachAgentAudioRequest&) = default;
};

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::PersistUserMessageRequest> {
  using T = ivra_chat::PersistUserMessageRequest;
  static constexpr std::string_view name = "PersistUserMessageRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("content", &T::content),
      field("id", &T::id).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::PersistAssistantMessageRequest> {
  using T = ivra_chat::PersistAssistantMessageRequest;
  static constexpr std::string_view name = "PersistAssistantMessageRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("content", &T::content),
      field("prompt_tokens", &T::prompt_tokens).optional(),
      field("completion_tokens", &T::completion_tokens).optional(),
      field("id", &T::id).optional(),
      field("turn_id", &T::turn_id).optional(),
      field("run_id", &T::run_id).optional(),
      field("generated_files", &T::generated_files).optional(),
      field("error", &T::error).optional(),
      field("transcript", &T::transcript).optional(),
      field("ask_user", &T::ask_user).optional(),
      field("workflow_proposal", &T::workflow_proposal).optional(),
      field("sources", &T::sources).optional(),
      field("ssh_setup", &T::ssh_setup).optional(),
      field("forge_release", &T::forge_release).optional(),
      field("git_identity", &T::git_identity).optional(),
      field("proposal", &T::proposal).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::PersistSystemMessageRequest> {
  using T = ivra_chat::PersistSystemMessageRequest;
  static constexpr std::string_view name = "PersistSystemMessageRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("id", &T::id).optional(),
      field("interrupted", &T::interrupted).defaulted(),
      field("content", &T::content).optional(),
  };
};

template <>
struct RecordTraits<ivra_chat::SaveGeneratedFilesRequest> {
  using T = ivra_chat::SaveGeneratedFilesRequest;
  static constexpr std::string_view name = "SaveGeneratedFilesRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("files", &T::files),
  };
};

template <>
struct RecordTraits<ivra_chat::AttachAgentAudioRequest> {
  using T = ivra_chat::AttachAgentAudioRequest;
  static constexpr std::string_view name = "AttachAgentAudioRequest";
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("agentname", &T::agentname).with_alias("agent_id"),
      field("message_id", &T::message_id),
      field("audio_base64", &T::audio_base64),
      field("mime_type", &T::mime_type),
  };
};

}  // namespace quillmere::codec
