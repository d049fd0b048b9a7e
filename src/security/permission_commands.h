// The agent permission commands: one agent's file-access level, auto-approval flag and tool
// rules in one workspace's permissions.json (workspace_v1/permissions.h, which locks and
// replaces the file atomically and never replaces one it cannot read).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::security {

// Exactly "read_only", "read_write" or "full".
bool is_valid_level(std::string_view level);
// Exactly "allow" or "deny".
bool is_valid_rule_action(std::string_view action);

Result<std::optional<std::string>> get_agent_file_access(std::string_view workspace_id, std::string_view agentname);
Status set_agent_file_access(std::string_view workspace_id, std::string_view agentname, std::string_view level);
Result<std::optional<bool>> get_agent_auto_approve(std::string_view workspace_id, std::string_view agentname);
Status set_agent_auto_approve(std::string_view workspace_id, std::string_view agentname, bool enabled);
Status set_agent_permission_rule(std::string_view workspace_id, std::string_view agentname, std::string_view pattern,
                                 std::string_view action);
Result<nlohmann::json> list_agent_permission_rules(std::string_view workspace_id, std::string_view agentname);
Status delete_agent_permission_rule(std::string_view workspace_id, std::string_view agentname,
                                    std::string_view pattern);

}  // namespace quillmere::security
