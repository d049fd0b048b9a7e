// The session whitelist of an agent's chat session, derived from the workspace records: the
// session's own workspace (its scope) with the ceiling access, every workspace the agent is a
// member of with its own access, and the Home grants that apply, each with the ceiling. No path
// that touches the instance data directory (links resolved) ever enters the result. The marker
// and members file lie in a folder agents work in: what they say about type, membership and
// grants counts only where the program's own records (registry, agent index, grant record) agree.
//
// An entry's access is the lower of the agent's member access and its stored file_access level
// in that workspace: a "read" member, or a stored "read_only" (or an unknown level), gives
// `read`; otherwise `readwrite`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "security/whitelist.h"
#include "layout/data_folders.h"
#include "workspace_v1/records.h"

namespace quillmere::security {

AccessMode ceiling_to_access_mode(workspace_v1::MemberAccess access);

// The agent's access in a folder: member access capped by the stored file_access level.
AccessMode folder_access_mode(const std::filesystem::path& folder, std::string_view agent_id,
                              workspace_v1::MemberAccess member);

Whitelist build_whitelist_from_scope(const std::optional<std::string>& scope, AccessMode ceiling,
                                     const std::optional<std::string>& fallback,
                                     const std::vector<std::pair<std::string, AccessMode>>& members);

std::vector<std::string> home_grant_union_for_pins(std::string_view workspace_type, std::string_view agent_id,
                                                   const std::vector<std::string>& members,
                                                   const std::vector<std::string>& granted_paths);

// The Home grants of the session's workspace that apply to the agent: those of the scope's marker
// that the program's grant record also holds, when the marker's id and type are the registry's
// and the agent index lists the agent as a member (the members file must list it as well).
std::vector<std::string> home_grant_paths_for_session(const layout::DataDir& data_dir, std::string_view agent_id,
                                                      const std::optional<std::string>& workspace_id,
                                                      const std::optional<std::string>& scope);

std::optional<Whitelist> resolve_agent_whitelist(const layout::DataDir& data_dir, std::string_view agent_id,
                                                 const std::optional<std::string>& workspace_id,
                                                 const std::optional<std::string>& workspace_scope);

}  // namespace quillmere::security
