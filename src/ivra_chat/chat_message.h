// ChatMessage: one stored message of a chat session (a user's message, a model's reply or a
// system note) with its usage, attachments, transcript, marks and UI card states.
//
// Forms: the compact JSON text is the payload of a message frame; the Value form (keys sorted)
// is what the UI receives; both leave out absent optional fields and false flags. The record is
// read from JSON text as an object or as an array of its 21 values in table order (the first
// three required: "invalid length 2, expected struct ChatMessage with 21 elements").
//
// Keys, in table order: `role`, `content`, `ts` (text, required; `ts` is Unix seconds as decimal
// text, never a number), `id`, `usage`, `turn_id`, `run_id`, `generated_files` (list of any JSON
// value), `attachments`, `compacted` (flag), `error` (flag), `transcript`, then nine fields of
// any JSON value: `mail_instruction`, `task_run`, `ask_user`, `workflow_proposal`, `ssh_setup`,
// `forge_release`, `git_identity`, `proposal`, `sources`. Every optional field reads null as
// absent (so an any-value field never holds null); the flags read null as a type error.
//
// A card set to null by an update is a present null: it is written as "key":null (so a reader
// sees that the card was cleared, not that it never existed) and reads back as absent.
//
// Entry points: codec::decode_text<ChatMessage>(text), codec::write_compact(message),
// codec::to_value(message) / codec::write_ui_value(message); decode<ChatMessage>(value) also works.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"
#include "ivra_chat/chat_attachment_meta.h"
#include "ivra_chat/token_usage.h"
#include "ivra_chat/transcript.h"

namespace quillmere::ivra_chat {

struct ChatMessage {
  std::string role;  // "user", "assistant" or "system"
  std::string content;
  std::string ts;
  std::optional<std::string> id;
  std::optional<TokenUsage> usage;
  std::optional<std::string> turn_id;
  std::optional<std::string> run_id;
  std::optional<std::vector<codec::Value>> generated_files;
  std::optional<std::vector<ChatAttachmentMeta>> attachments;
  bool compacted = false;  // folded into a compaction summary
  bool error = false;      // stored by the UI as an error message
  std::optional<std::vector<TranscriptEntry>> transcript;
  std::optional<codec::Value> mail_instruction;
  std::optional<codec::Value> task_run;
  std::optional<codec::Value> ask_user;
  std::optional<codec::Value> workflow_proposal;
  std::optional<codec::Value> ssh_setup;
  std::optional<codec::Value> forge_release;
  std::optional<codec::Value> git_identity;
  std::optional<codec::Value> proposal;
  std::optional<codec::Value> sources;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The time stamp of chat records: the current Unix time in whole seconds as decimal text, "0"
// when the clock lies before 1970.
std::string now_ts();

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::ChatMessage> {
  using T = ivra_chat::ChatMessage;
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields = std::tuple{
      field("role", &T::role),
      field("content", &T::content),
      field("ts", &T::ts),
      field("id", &T::id).optional().omit_when_absent(),
      field("usage", &T::usage).optional().omit_when_absent(),
      field("turn_id", &T::turn_id).optional().omit_when_absent(),
      field("run_id", &T::run_id).optional().omit_when_absent(),
      field("generated_files", &T::generated_files).optional().omit_when_absent(),
      field("attachments", &T::attachments).optional().omit_when_absent(),
      field("compacted", &T::compacted).defaulted().omit_when_false(),
      field("error", &T::error).defaulted().omit_when_false(),
      field("transcript", &T::transcript).optional().omit_when_absent(),
      field("mail_instruction", &T::mail_instruction).optional().omit_when_absent(),
      field("task_run", &T::task_run).optional().omit_when_absent(),
      field("ask_user", &T::ask_user).optional().omit_when_absent(),
      field("workflow_proposal", &T::workflow_proposal).optional().omit_when_absent(),
      field("ssh_setup", &T::ssh_setup).optional().omit_when_absent(),
      field("forge_release", &T::forge_release).optional().omit_when_absent(),
      field("git_identity", &T::git_identity).optional().omit_when_absent(),
      field("proposal", &T::proposal).optional().omit_when_absent(),
      field("sources", &T::sources).optional().omit_when_absent(),
  };
};

// The entry points are instantiated once, in chat_message.cpp.
extern template Result<ivra_chat::ChatMessage> decode_text<ivra_chat::ChatMessage>(std::string_view);
extern template Result<ivra_chat::ChatMessage> decode<ivra_chat::ChatMessage>(const Value&);
extern template std::string write_compact<ivra_chat::ChatMessage>(const ivra_chat::ChatMessage&);
extern template Value to_value<ivra_chat::ChatMessage>(const ivra_chat::ChatMessage&);

}  // namespace quillmere::codec
