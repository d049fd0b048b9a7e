// The requests that replace the content or one card of a stored message, read from the JSON
// value of their `req`. Every member has the same four fields: `session_id`, `agentname` (also
// under `agent_id`; the commands do not use it), `message_id` (text, required) and the payload
// under the key of the ChatMessage field it replaces.
//
// The card payloads (`ask_user`, `proposal`, `ssh_setup`, `git_identity`, `forge_release`,
// `workflow_proposal`) are any JSON value and required, null included: a null payload is held
// as a present null (which the message then stores as "key":null and reads back as absent).
// `content` is required text. `generated_files` is a list of any JSON value, empty when missing
// (also in the array form, which may then hold three values); null is refused.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"

namespace quillmere::ivra_chat {

// One member of the family: `Card` gives the record's name, the payload key, its type and
// whether a missing payload takes its default.
template <class Card>
struct UpdateMessageRequest {
  std::string session_id;
  std::string agentname;
  std::string message_id;
  typename Card::Payload payload{};

  friend bool operator==(const UpdateMessageRequest&, const UpdateMessageRequest&) = default;
};

namespace cards {
template <const char* Name, const char* Key, class P = codec::Value, bool Defaulted = false>
struct Card {
  using Payload = P;
  static constexpr std::string_view record_name = Name;
  static constexpr std::string_view key = Key;
  static constexpr bool defaulted = Defaulted;
};
inline constexpr char kAskUserName[] = "UpdateMessageAskUserRequest";
inline constexpr char kAskUserKey[] = "ask_user";
inline constexpr char kContentName[] = "UpdateMessageContentRequest";
inline constexpr char kContentKey[] = "content";
inline constexpr char kProposalName[] = "UpdateMessageProposalRequest";
inline constexpr char kProposalKey[] = "proposal";
inline constexpr char kSshSetupName[] = "UpdateMessageSshSetupRequest";
inline constexpr char kSshSetupKey[] = "ssh_setup";
inline constexpr char kGitIdentityName[] = "UpdateMessageGitIdentityRequest";
inline constexpr char kGitIdentityKey[] = "git_identity";
inline constexpr char kForgeReleaseName[] = "UpdateMessageForgeReleaseRequest";
inline constexpr char kForgeReleaseKey[] = "forge_release";
inline constexpr char kGeneratedFilesName[] = "UpdateMessageGeneratedFilesRequest";
inline constexpr char kGeneratedFilesKey[] = "generated_files";
inline constexpr char kWorkflowProposalName[] = "UpdateMessageWorkflowProposalRequest";
inline constexpr char kWorkflowProposalKey[] = "workflow_proposal";
}  // namespace cards

using UpdateMessageAskUserRequest = UpdateMessageRequest<cards::Card<cards::kAskUserName, cards::kAskUserKey>>;
using UpdateMessageContentRequest =
    UpdateMessageRequest<cards::Card<cards::kContentName, cards::kContentKey, std::string>>;
using UpdateMessageProposalRequest = UpdateMessageRequest<cards::Card<cards::kProposalName, cards::kProposalKey>>;
using UpdateMessageSshSetupRequest = UpdateMessageRequest<cards::Card<cards::kSshSetupName, cards::kSshSetupKey>>;
using UpdateMessageGitIdentityRequest =
    UpdateMessageRequest<cards::Card<cards::kGitIdentityName, cards::kGitIdentityKey>>;
using UpdateMessageForgeReleaseRequest =
    UpdateMessageRequest<cards::Card<cards::kForgeReleaseName, cards::kForgeReleaseKey>>;
using UpdateMessageGeneratedFilesRequest = UpdateMessageRequest<
    cards::Card<cards::kGeneratedFilesName, cards::kGeneratedFilesKey, std::vector<codec::Value>, true>>;
using UpdateMessageWorkflowProposalRequest =
    UpdateMessageRequest<cards::Card<cards::kWorkflowProposalName, cards::kWorkflowProposalKey>>;

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <class Card>
struct RecordTraits<ivra_chat::UpdateMessageRequest<Card>> {
  using T = ivra_chat::UpdateMessageRequest<Card>;
  static constexpr std::string_view name = Card::record_name;
  static constexpr auto fields = std::tuple{
      field("session_id", &T::session_id),
      field("agentname", &T::agentname).with_alias("agent_id"),
      field("message_id", &T::message_id),
      [] {
        auto payload = field(Card::key, &T::payload);
        if constexpr (Card::defaulted) return payload.defaulted();
        else return payload;
      }(),
  };
};

}  // namespace quillmere::codec
