// The members file <folder>/.quillmere/members.json: the agents that are members of a workspace,
// each with "read_write" or "read", and the member commands.
//
// Membership follows the workspace tree: adding an agent adds it to every ancestor (with
// "read_write"), removing it removes it from every descendant. Both walks keep a set of visited
// ids, so parent links that form a loop end the walk.
//
// A members file that exists but cannot be read is never replaced: changes to it fail with a
// clear error, and look-ups treat it as granting nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

// The members file, or none when it is missing or cannot be read.
std::optional<MembersFile> read_members(const fs::path& folder);
// None when missing; the file; or why it cannot be read.
Result<std::optional<MembersFile>> load_members(const fs::path& folder);

// Read-modify-write of the folder's members file under its writer lock, so concurrent changes
// never lose one another. A missing file starts as version 1 with no members; an unreadable one
// is refused. `change` edits the file and says whether to write it; the result says whether it
// was written.
Result<bool> update_members_file(const fs::path& folder, const std::function<Result<bool>(MembersFile&)>& change);

// The access of the first record with the name; none when the agent has no record or the file
// is missing or unreadable (no record means no access).
std::optional<MemberAccess> lookup_member_access_in_folder(const fs::path& folder, std::string_view agentname);

// The display_name of <data>/agents/<name>/config.json when it is a non-empty string, else the
// name. Names that are empty, ".", ".." or hold "/" read no file.
std::string read_agent_display_name_v1(const layout::DataDir& data, std::string_view agentname);

// Members are agent references (utils::is_valid_agent_reference), taken exactly as given:
// "Invalid agent reference '{agentname}'. Expected a name such as team/agent-x." otherwise.
Status check_member_reference(std::string_view agentname);

// The label of the agent's job description in the workspace, none when there is none.
Result<std::optional<std::string>> read_jobdesc_label(const fs::path& folder, std::string_view agentname);

// Commands (each first finds the data directory).
Status v1_add_workspace_member(std::string_view workspace_id, std::string_view agentname,
                               const std::optional<std::string>& access);
Result<nlohmann::json> v1_list_workspace_members(std::string_view workspace_id);
Status v1_remove_workspace_member(std::string_view workspace_id, std::string_view agentname);
Status v1_set_workspace_member_access(std::string_view workspace_id, std::string_view agentname,
                                      std::string_view access);

// True when added, false when already a member; "No {type} workspace is registered yet.".
Result<bool> add_member_to_workspace_by_type_sync(const layout::DataDir& data, std::string_view workspace_type,
                                                  std::string_view agentname);

}  // namespace quillmere::workspace_v1
