/*
 * Checks the arguments of the permission commands, finds the workspace's folder and hands the work
 * to the workspace_v1 permission functions. Getters go through `reading_folder`, where an
 * unresolved workspace is an empty answer; setters and the delete go through `change_entry`, where
 * it is an error. A change is a small function that edits the agent's entry in place and is passed
 * to the update call. No state is kept here between calls: both paths look up the data directory
 * and the folder afresh.
 */
#include "security/permission_commands.h"

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "workspace_v1/permissions.h"
#include "workspace_v1/registry.h"

namespace quillmere::security {

namespace fs = std::filesystem;
namespace ws = workspace_v1;

// The comparison is exact: "Full" or "full " is refused, with no trimming or case folding.
bool is_valid_level(std::string_view level) {
  return level == "read_only" || level == "read_write" || level == "full";
}

bool is_valid_rule_action(std::string_view action) { return action == "allow" || action == "deny"; }

namespace {

// The folder, or none when the workspace cannot be resolved (reading commands answer empty).
Result<std::optional<fs::path>> reading_folder(std::string_view workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto folder = ws::resolve_workspace_folder(*data, workspace_id);
  // Only a failed workspace lookup becomes an empty success; a data directory that cannot be
  // located was already returned as an error above.
  if (!folder) return std::optional<fs::path>{};
  return std::optional<fs::path>(*folder);
}

Result<fs::path> changing_folder(std::string_view workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  // The lookup's failure is passed on, unlike in `reading_folder`: an empty answer would let a
  // lost change look like a success.
  return ws::resolve_workspace_folder(*data, workspace_id);
}

// `change` gets the agent's entry by reference and sets just the part it is meant to alter. The
// lambdas passed here capture their arguments by reference, so `change` must not be kept beyond
// this call.
Status change_entry(std::string_view workspace_id, std::string_view agentname,
                    const std::function<void(ws::PermissionEntry&)>& change) {
  auto folder = changing_folder(workspace_id);
  if (!folder) return fail(folder.error());
  return ws::update_agent_permission_entry_v1(*folder, agentname, change);
}

}  // namespace

Result<std::optional<std::string>> get_agent_file_access(std::string_view workspace_id, std::string_view agentname) {
  auto folder = reading_folder(workspace_id);
  if (!folder) return fail(folder.error());
  if (!*folder) return std::optional<std::string>{};
  return ws::lookup_agent_file_access_v1(**folder, agentname);
}

Status set_agent_file_access(std::string_view workspace_id, std::string_view agentname, std::string_view level) {
  // Tested before the folder lookup, so a bad level is refused without touching the workspace.
  if (!is_valid_level(level))
    return fail(fmt::format("Invalid file_access '{}'. Must be 'read_only', 'read_write', or 'full'.", level));
  return change_entry(workspace_id, agentname, [&](ws::PermissionEntry& e) { e.file_access = std::string(level); });
}

Result<std::optional<bool>> get_agent_auto_approve(std::string_view workspace_id, std::string_view agentname) {
  auto folder = reading_folder(workspace_id);
  if (!folder) return fail(folder.error());
  // Callers have to test for a value first: an empty optional means no setting was found, which is
  // not the same as a stored false.
  if (!*folder) return std::optional<bool>{};
  return ws::lookup_agent_auto_approve_v1(**folder, agentname);
}

Status set_agent_auto_approve(std::string_view workspace_id, std::string_view agentname, bool enabled) {
  return change_entry(workspace_id, agentname, [&](ws::PermissionEntry& e) { e.auto_approve = enabled; });
}

Status set_agent_permission_rule(std::string_view workspace_id, std::string_view agentname, std::string_view pattern,
                                 std::string_view action) {
  // Trimming serves just this test; the pattern is passed on as given, surrounding spaces
  // included.
  if (utils::trim_whitespace(pattern).empty()) return fail("Rule pattern must not be empty.");
  if (!is_valid_rule_action(action))
    return fail(fmt::format("Invalid rule action '{}'. Must be 'allow' or 'deny'.", action));
  return change_entry(workspace_id, agentname,
                      [&](ws::PermissionEntry& e) { ws::set_permission_rule(e, pattern, action); });
}

Result<nlohmann::json> list_agent_permission_rules(std::string_view workspace_id, std::string_view agentname) {
  auto folder = reading_folder(workspace_id);
  if (!folder) return fail(folder.error());
  nlohmann::json out = nlohmann::json::array();
  // An unresolved workspace gives the same empty array as an empty rule list does.
  if (!*folder) return out;
  for (const auto& r : ws::lookup_agent_permission_rules_v1(**folder, agentname))
    out.push_back({{"pattern", r.pattern}, {"action", r.action}});
  return out;
}

Status delete_agent_permission_rule(std::string_view workspace_id, std::string_view agentname,
                                    std::string_view pattern) {
  // The pattern goes on as given, without the blank test used when setting a rule.
  return change_entry(workspace_id, agentname,
                      [&](ws::PermissionEntry& e) { ws::delete_permission_rule(e, pattern); });
}

}  // namespace quillmere::security
