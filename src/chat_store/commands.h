// The session and message commands of the chat store and their registration into the
// application's command table; each takes its request under "req". The program registers them
// through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/app_handle.h"
#include "app/event_catalog.h"
#include "chat_store/action_log.h"
#include "chat_store/chat_cache.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_events.h"

namespace quillmere::chat_store {

// Registers `command` (one request under "req", an ApiResponse) so that an answer that changed the
// session's entry in the sessions list is announced to the page (session_events.h).
template <class Request>
void add_announced(app::CommandTable& table, const char* name, ApiResponse (*command)(Request), const char* change,
                   const char* value_key = nullptr) {
  // Request is deduced from the function pointer, so the command's signature also fixes the type
  // read from "req". The handler keeps change and value_key as bare pointers and uses them at each
  // call, so both must outlive the table's entry; string literals do.
  table.add(
      name,
      [command, change, value_key](app::AppHandlePtr app, Request req) {
        ApiResponse answer = command(std::move(req));
        // The outcome is not tested here, so this line is reached for refusals too: session_change
        // gets the whole answer and must tell a change from a failure. If the command throws,
        // nothing is announced.
        announce(app, session_change(answer, change, value_key));
        return answer;
      },
      app::app_handle(), app::arg<Request>("req"));
}

// Each entry ties a command name to a function and to the argument keys it reads. Names and keys
// are plain strings that the compiler cannot match against the callers, so a renamed one breaks
// callers that still send the old spelling.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using namespace ivra_chat;
  // Without a value_key the default null pointer reaches session_change, as it also does for
  // "answered" and "truncated".
  add_announced(table, "ensure_chat_session", &ensure_chat_session, "created");
  table.add("load_chat_session", &load_chat_session, arg<LoadChatSessionRequest>("req"));
  table.add("load_chat_session_page", &load_chat_session_page, arg<LoadChatSessionPageRequest>("req"));
  table.add("get_chat_session_for_workspace", &get_chat_session_for_workspace,
            arg<GetChatSessionForWorkspaceRequest>("req"));
  table.add("persist_user_message", &persist_user_message, arg<PersistUserMessageRequest>("req"));
  table.add("persist_system_message", &persist_system_message, arg<PersistSystemMessageRequest>("req"));
  // Announced, unlike the user and system message commands above, which are added to the table
  // directly.
  add_announced(table, "persist_assistant_message", &persist_assistant_message, "answered");
  table.add("update_message_content", &update_message_content, arg<UpdateMessageContentRequest>("req"));
  table.add("update_message_ask_user", &update_message_ask_user, arg<UpdateMessageAskUserRequest>("req"));
  table.add("update_message_proposal", &update_message_proposal, arg<UpdateMessageProposalRequest>("req"));
  table.add("update_message_ssh_setup", &update_message_ssh_setup, arg<UpdateMessageSshSetupRequest>("req"));
  table.add("update_message_git_identity", &update_message_git_identity,
            arg<UpdateMessageGitIdentityRequest>("req"));
  table.add("update_message_forge_release", &update_message_forge_release,
            arg<UpdateMessageForgeReleaseRequest>("req"));
  table.add("update_message_generated_files", &update_message_generated_files,
            arg<UpdateMessageGeneratedFilesRequest>("req"));
  table.add("update_message_workflow_proposal", &update_message_workflow_proposal,
            arg<UpdateMessageWorkflowProposalRequest>("req"));
  add_announced(table, "truncate_chat_session", &truncate_chat_session, "truncated");
  table.add("drop_trailing_error_messages", &drop_trailing_error_messages,
            arg<DropTrailingErrorMessagesRequest>("req"));
  // The last argument is the value_key: renaming passes "label", archiving "archived" and moving
  // "workspace_scope" on to session_change beside the name of the change.
  add_announced(table, "rename_chat_session", &rename_chat_session, "renamed", "label");
  add_announced(table, "archive_chat_session", &archive_chat_session, "archived", "archived");
  add_announced(table, "move_chat_session", &move_chat_session, "moved", "workspace_scope");
  // Shares its request type with load_chat_session, so a field changed in LoadChatSessionRequest
  // affects both commands.
  table.add("get_session_settings", &get_session_settings, arg<LoadChatSessionRequest>("req"));
  table.add("save_session_settings", &save_session_settings, arg<SaveSessionSettingsRequest>("req"));
  table.add("set_session_elevated_access", &set_session_elevated_access,
            arg<SetSessionElevatedAccessRequest>("req"));
  table.add("get_session_usage", &get_session_usage, arg<GetSessionUsageRequest>("req"));
  table.add("save_session_generated_files", &save_session_generated_files, arg<SaveGeneratedFilesRequest>("req"));
  // Here and below, arguments have their own keys instead of one "req". Note the spelling
  // agentname, all in small letters beside sessionId; both append commands use it too.
  table.add("get_session_action_log", &get_session_action_log, arg<std::string>("sessionId"), arg<std::string>("agentname"));
  table.add("append_session_action_event",
            [](std::string session, std::string agent, ActionLogEvent event) {
              // The single event is wrapped in a list of one, so this command and the batch
              // command below run the same function.
              return append_session_action_events(session, agent, {std::move(event)});
            },
            arg<std::string>("sessionId"), arg<std::string>("agentname"), arg<ActionLogEvent>("event"));
  table.add("append_session_action_events", &append_session_action_events, arg<std::string>("sessionId"),
            arg<std::string>("agentname"), arg<std::vector<ActionLogEvent>>("events"));
  // The two cache commands return a Result and a Status rather than an ApiResponse, so their
  // failures reach the table as error texts and not as envelopes.
  table.add("load_chat_cache", &load_chat_cache, arg<std::string>("sessionId"));
  table.add("save_chat_cache", &save_chat_cache, arg<std::string>("sessionId"), arg<std::string>("payload"));
  table.add("set_chat_workspace_binding",
            [](app::AppHandlePtr app, std::string session, std::optional<std::string> workspace,
               std::optional<std::string> folder) {
              // The binding function gets the event as a callback and needs no app handle itself.
              // The callback borrows app by reference, so it may run only while this call lasts.
              return set_chat_workspace_binding(session, workspace, folder, [&](const nlohmann::json& payload) {
                // Without an app handle the event is skipped, but the binding call still goes
                // ahead.
                if (app) app->emit(app::events::ChatBindChanged::kName, payload);
              });
            },
            app::app_handle(), arg<std::string>("sessionId"), app::opt<std::string>("workspaceId"),
            app::opt<std::string>("ephemeralFolderPath"));
}

}  // namespace quillmere::chat_store
