// The bodies of the session and message commands: each takes its decoded request and answers
// with the response envelope. The shared first checks, in order: no data directory
// ("QuillmereData directory not found.", INTERNAL), a session id empty after trimming
// ("session_id cannot be empty."), a session that cannot be found ("Session '{id}' not
// found."; also for an id that is no single plain path component). Each read-change-write of
// one session runs under its SessionLock, so concurrent commands never lose each other's
// changes; an exception escaping a body answers "Task panicked: {what}".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/value.h"
#include "ivra_chat/chat_message.h"
#include "ivra_chat/management_requests.h"
#include "ivra_chat/reading_requests.h"
#include "agents/session_manifest.h"
#include "chat_store/message_commands.h"
#include "layout/data_folders.h"
#include "ivra_chat/token_usage.h"
#include "utils/api_response.h"

namespace quillmere::chat_store {

using utils::ApiResponse;

ApiResponse ensure_chat_session(ivra_chat::EnsureChatSessionRequest req);
ApiResponse load_chat_session(ivra_chat::LoadChatSessionRequest req);
ApiResponse load_chat_session_page(ivra_chat::LoadChatSessionPageRequest req);
ApiResponse get_chat_session_for_workspace(ivra_chat::GetChatSessionForWorkspaceRequest req);

ApiResponse rename_chat_session(ivra_chat::RenameSessionRequest req);
ApiResponse archive_chat_session(ivra_chat::ArchiveSessionRequest req);
ApiResponse move_chat_session(ivra_chat::MoveChatSessionRequest req);

ApiResponse get_session_settings(ivra_chat::LoadChatSessionRequest req);
ApiResponse save_session_settings(ivra_chat::SaveSessionSettingsRequest req);
// Nothing, or an error text.
Status set_session_elevated_access(ivra_chat::SetSessionElevatedAccessRequest req);
ApiResponse get_session_usage(ivra_chat::GetSessionUsageRequest req);
ApiResponse save_session_generated_files(ivra_chat::SaveGeneratedFilesRequest req);

// Binds the chat to a registered workspace (which must have the session's agent as member) or to
// a folder, or unbinds it, and calls `emit` with the event payload of "qm-chat-bind-changed".
// Failures are plain texts: "A chat may bind to either a workspace (workspace_id) OR an
// ephemeral folder, not both.", "QuillmereData directory not found.", "Session not found: {id}",
// "Workspace '{id}' does not exist.", "Agent '{agent}' is not a member of workspace '{id}'.", and
// the manifest's read and write texts.
Status set_chat_workspace_binding(const std::string& session_id, const std::optional<std::string>& workspace_id,
                                  const std::optional<std::string>& folder,
                                  const std::function<void(const nlohmann::json&)>& emit);

// The generated-files record of a session: empty when missing or unreadable.
std::vector<codec::Value> load_generated_files(const std::filesystem::path& session);
Status append_generated_files(const std::filesystem::path& session, const std::vector<codec::Value>& entries);

// The prices of a model, for cost estimates; installed by the program once a model catalogue is
// built (until then no model has prices and estimates are 0).
using PriceLookup = std::function<std::optional<ivra_chat::TokenPrices>(std::string_view provider_id,
                                                                        std::string_view model)>;
void set_price_lookup(PriceLookup lookup);
// The installed lookup's prices of a model; none without a lookup.
std::optional<ivra_chat::TokenPrices> lookup_prices(std::string_view provider_id, std::string_view model);
double estimate_session_cost_from_messages(const std::vector<ivra_chat::ChatMessage>& messages,
                                           const agents::SessionManifest& manifest);

// The registered workspace of this id (trimmed), or none.
std::optional<std::string> registry_workspace_id_or_none(const layout::DataDir& data,
                                                         const std::optional<std::string>& id);

// A session's binding as its manifest stores it: the workspace id and the ephemeral folder, each
// optional. None when the agent or session id is not usable as a path or the manifest cannot be
// loaded (missing, damaged, sealed while the vault is locked).
struct WorkspaceBinding {
  std::optional<std::string> workspace_id;
  std::optional<std::string> ephemeral_folder_path;
  friend bool operator==(const WorkspaceBinding&, const WorkspaceBinding&) = default;
};
std::optional<WorkspaceBinding> session_workspace_binding(const layout::DataDir& data, std::string_view agent,
                                                          std::string_view session_id);

// The folder of the workspace a chat works in: the workspace the session's manifest is bound to,
// or (only when the session gives none) the trimmed fallback scope; none when that workspace is
// not registered, its folder is not an existing directory, or the vault is locked. The ephemeral
// folder is never returned.
std::optional<std::filesystem::path> bound_workspace_folder(const layout::DataDir& data, std::string_view agent,
                                                            const std::optional<std::string>& session_id,
                                                            const std::optional<std::string>& fallback_scope);

}  // namespace quillmere::chat_store
