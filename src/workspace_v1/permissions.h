// The permissions file <folder>/.quillmere/permissions.json: per agent, a file access level, an
// auto-approval flag and tool rules. Access control changes it only through
// update_agent_permission_entry_v1 and reads it only through the three look-ups.
//
// A permissions file that exists but cannot be read is never replaced: updates fail with a clear
// error, and the look-ups give their defaults. The file access of an agent that is not a member
// of the workspace is none (no access); a "read" member is capped at "read_only".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

// The file, or the empty file (version 0, no entries) when it is missing or unreadable.
PermissionFile read_permissions_file(const fs::path& folder);
// None when missing; the file; or why it cannot be read.
Result<std::optional<PermissionFile>> load_permissions_file(const fs::path& folder);
Status write_permissions_file(const fs::path& folder, const PermissionFile& file);

// Read-modify-write of the whole file under its writer lock; `change` says whether to write.
// A missing file starts empty (version 0); an unreadable one is refused.
Status update_permissions_file(const fs::path& folder, const std::function<bool(PermissionFile&)>& change);

// Applies `change` to the agent's entry (inserted empty when absent) and writes the file.
Status update_agent_permission_entry_v1(const fs::path& folder, std::string_view agentname,
                                        const std::function<void(PermissionEntry&)>& change);

// "read_only" for a member recorded with "read" (that access caps whatever is stored); else the
// entry's file_access when it is set, or "read_write". An agent without a member record, or in a
// folder whose members file does not read, is capped by nothing: its entry holds.
std::string lookup_agent_file_access_v1(const fs::path& folder, std::string_view agentname);
std::optional<bool> lookup_agent_auto_approve_v1(const fs::path& folder, std::string_view agentname);
std::vector<PermissionRuleEntry> lookup_agent_permission_rules_v1(const fs::path& folder, std::string_view agentname);

// The rule changes of access control.
void set_permission_rule(PermissionEntry& entry, std::string_view pattern, std::string_view action);
void delete_permission_rule(PermissionEntry& entry, std::string_view pattern);

}  // namespace quillmere::workspace_v1
