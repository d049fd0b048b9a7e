// The bodies of the message commands of one session: persisting a user, system or assistant
// message (a message whose id the session already holds is not stored twice), updating one field
// of a stored message, and cutting messages off the session's end. They answer as the session
// commands do (session_commands.h): the same first checks, the same envelope, each
// read-change-write under the session's SessionLock.
#pragma once

#include "ivra_chat/card_update_requests.h"
#include "ivra_chat/management_requests.h"
#include "ivra_chat/persist_requests.h"
#include "ivra_chat/reading_requests.h"
#include "utils/api_response.h"

namespace quillmere::chat_store {

using utils::ApiResponse;

ApiResponse persist_user_message(ivra_chat::PersistUserMessageRequest req);
ApiResponse persist_system_message(ivra_chat::PersistSystemMessageRequest req);
ApiResponse persist_assistant_message(ivra_chat::PersistAssistantMessageRequest req);

ApiResponse update_message_content(ivra_chat::UpdateMessageContentRequest req);
ApiResponse update_message_ask_user(ivra_chat::UpdateMessageAskUserRequest req);
ApiResponse update_message_proposal(ivra_chat::UpdateMessageProposalRequest req);
ApiResponse update_message_ssh_setup(ivra_chat::UpdateMessageSshSetupRequest req);
ApiResponse update_message_git_identity(ivra_chat::UpdateMessageGitIdentityRequest req);
ApiResponse update_message_forge_release(ivra_chat::UpdateMessageForgeReleaseRequest req);
ApiResponse update_message_generated_files(ivra_chat::UpdateMessageGeneratedFilesRequest req);
ApiResponse update_message_workflow_proposal(ivra_chat::UpdateMessageWorkflowProposalRequest req);

// Removes every message whose time stamp is not before `before_ts` or, when `message_id` names a
// stored message, that message and every one stored after it ("Message '{id}' not found in
// session." for an id the session does not hold, nothing written).
ApiResponse truncate_chat_session(ivra_chat::TruncateSessionRequest req);
ApiResponse drop_trailing_error_messages(ivra_chat::DropTrailingErrorMessagesRequest req);

}  // namespace quillmere::chat_store
