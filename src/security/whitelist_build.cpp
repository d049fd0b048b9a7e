/*
 * Assembles the whitelist of an agent session from stored workspace records.
 * resolve_agent_whitelist picks the scope and its ceiling, collects the agent's member workspaces
 * and asks home_grant_paths_for_session for extra folders; each path passes
 * path_touches_instance_data before it enters the list. The scope is checked before the grants are
 * looked up, because without a scope there are no grants. Doubt about the marker, the members file
 * or the grant record costs the grants, not the rest of the list.
 */
#include "security/whitelist_build.h"

#include <algorithm>

#include "security/home_grants.h"
#include "layout/data_folders.h"
#include "utils/log.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/grant_record.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"
#include "workspace_v1/permissions.h"
#include "workspace_v1/registry.h"

namespace quillmere::security {

namespace fs = std::filesystem;
namespace ws = workspace_v1;

namespace {
constexpr std::string_view kTarget = "quillmere_engine::security::whitelist_build";
}

// Gives Read or ReadWrite, never Write alone, so folder_access_mode only has to choose between
// these two.
AccessMode ceiling_to_access_mode(ws::MemberAccess access) {
  return access == ws::MemberAccess::Read ? AccessMode::Read : AccessMode::ReadWrite;
}

AccessMode folder_access_mode(const fs::path& folder, std::string_view agent_id, ws::MemberAccess member) {
  AccessMode mode = ceiling_to_access_mode(member);
  // A permissions file that exists but cannot be read may hold a lower level: read only.
  auto loaded = ws::load_permissions_file(folder);
  if (!loaded) return AccessMode::Read;
  // The outer result tells a read failure, the inner one an absent file, which leaves the member
  // access as it is.
  if (!*loaded) return mode;
  const ws::PermissionFile& perms = **loaded;
  auto it = perms.entries.find(std::string(agent_id));
  if (it != perms.entries.end() && it->second.file_access) {
    const std::string& level = *it->second.file_access;
    // The stored level can only lower the mode: a Read member with "full" stays at Read, and a
    // ReadWrite member with "read_only" drops to Read.
    if (level != "read_write" && level != "full") mode = AccessMode::Read;
  }
  return mode;
}

Whitelist build_whitelist_from_scope(const std::optional<std::string>& scope, AccessMode ceiling,
                                     const std::optional<std::string>& fallback,
                                     const std::vector<std::pair<std::string, AccessMode>>& members) {
  Whitelist list;
  // A scope that is set wins even when it is empty; the fallback serves only when there is none.
  const std::optional<std::string>& first = scope ? scope : fallback;
  if (first && !first->empty()) list = std::move(list).with(*first, ceiling);
  // A member folder equal to the scope is added again with its own mode; Whitelist::allows accepts
  // a match on either entry.
  for (const auto& [path, mode] : members)
    if (!path.empty()) list = std::move(list).with(path, mode);
  return list;
}

// Gives nothing unless the workspace is of the Home type and lists the agent. Otherwise it keeps,
// in order, the granted paths that path_available accepts at the time of the call.
std::vector<std::string> home_grant_union_for_pins(std::string_view workspace_type, std::string_view agent_id,
                                                   const std::vector<std::string>& members,
                                                   const std::vector<std::string>& granted_paths) {
  std::vector<std::string> out;
  if (workspace_type != ws::kTypeHome) return out;
  if (std::find(members.begin(), members.end(), agent_id) == members.end()) return out;
  for (const std::string& p : granted_paths)
    if (path_available(p)) out.push_back(p);
  return out;
}

std::vector<std::string> home_grant_paths_for_session(const layout::DataDir& data_dir, std::string_view agent_id,
                                                      const std::optional<std::string>& workspace_id,
                                                      const std::optional<std::string>& scope) {
  if (!workspace_id || !scope) return {};
  const fs::path folder(*scope);
  auto marker = ws::read_marker_sync(folder);
  if (!marker) return {};
  // The marker lies in a folder agents work in. What it says counts only where the program's
  // own records agree: the registry's id and type, the agent index's membership and the grant
  // record. A disagreement widens nothing and is logged.
  const auto entries = ws::read_recent(data_dir);
  const ws::RecentWorkspaceEntry* entry = ws::find_entry(entries, *workspace_id);
  if (entry == nullptr) return {};
  const std::string recorded_type = ws::normalize_ws_type(entry->type.value_or(std::string(ws::kTypeGeneric)));
  if (marker->workspace_id != *workspace_id || marker->type != recorded_type) {
    utils::log_warn(kTarget,
                    "[whitelist-guard] marker of {} disagrees with the registry (id {} type '{}', recorded {} type "
                    "'{}'): no grants",
                    *scope, marker->workspace_id, marker->type, *workspace_id, recorded_type);
    return {};
  }
  if (recorded_type != ws::kTypeHome) return {};
  const auto indexed = ws::agent_member_workspace_ids(data_dir, agent_id);
  if (std::find(indexed.begin(), indexed.end(), *workspace_id) == indexed.end()) return {};
  auto record = ws::load_home_grant_record(data_dir);
  // A failed load, an absent record and a record for another workspace are treated alike. The
  // warning is kept for markers that do list grants.
  if (!record || !*record || (*record)->workspace_id != *workspace_id) {
    if (!marker->granted_paths.empty())
      utils::log_warn(kTarget, "[whitelist-guard] no grant record of the program for {}: its marker's grants are not used",
                      *scope);
    return {};
  }
  std::vector<std::string> granted;
  for (const std::string& p : marker->granted_paths) {
    const auto& saved = (*record)->granted_paths;
    // Grants are compared as exact strings: marker "/a", "/b" against record "/b", "/c" leaves
    // only "/b".
    if (std::find(saved.begin(), saved.end(), p) != saved.end()) granted.push_back(p);
    else utils::log_warn(kTarget, "[whitelist-guard] grant in the marker of {} that the program never saved, not used: {}",
                         *scope, p);
  }
  std::vector<std::string> agents;
  // If the members file cannot be read, the list stays empty and the union below gives no grants.
  if (auto members = ws::read_members(folder))
    for (const auto& m : members->members) agents.push_back(m.agentname);
  return home_grant_union_for_pins(recorded_type, agent_id, agents, granted);
}

std::optional<Whitelist> resolve_agent_whitelist(const layout::DataDir& data_dir, std::string_view agent_id,
                                                 const std::optional<std::string>& workspace_id,
                                                 const std::optional<std::string>& workspace_scope) {
  std::optional<std::string> scope;
  AccessMode ceiling = AccessMode::ReadWrite;
  // A given id decides alone: when it does not resolve, workspace_scope is not used in its place.
  if (workspace_id) {
    if (auto folder = ws::resolve_workspace_path_sync(data_dir, *workspace_id)) {
      scope = *folder;
      // The session's own workspace: an agent without a member record works there read-write.
      ws::MemberAccess member = ws::lookup_member_access_in_folder(*folder, agent_id).value_or(ws::MemberAccess::ReadWrite);
      ceiling = folder_access_mode(*folder, agent_id, member);
    }
  } else if (workspace_scope) {
    scope = *workspace_scope;
  }
  if (scope && path_touches_instance_data(data_dir, *scope)) {
    utils::log_warn(kTarget, "[whitelist-guard] dropping scope path touching the instance-data vault: {}", *scope);
    scope.reset();
    ceiling = AccessMode::ReadWrite;
  }

  std::vector<std::pair<std::string, AccessMode>> members;
  for (const auto& [folder, access] : ws::list_agent_member_access_sync(data_dir, agent_id)) {
    // Checked before folder_access_mode, so no permissions file is read from a folder that is
    // going to be dropped.
    if (path_touches_instance_data(data_dir, folder)) {
      utils::log_warn(kTarget, "[whitelist-guard] dropping member-workspace path touching the instance-data vault: {}",
                      folder);
      continue;
    }
    members.emplace_back(folder, folder_access_mode(folder, agent_id, access));
  }

  const std::vector<std::string> grants = home_grant_paths_for_session(data_dir, agent_id, workspace_id, scope);
  if (!scope && members.empty()) return std::nullopt;
  Whitelist list = build_whitelist_from_scope(scope, ceiling, std::nullopt, members);
  for (const std::string& g : grants) {
    // A grant can itself be a link into the data directory, so it is checked even though the scope
    // has passed.
    if (path_touches_instance_data(data_dir, g)) {
      utils::log_warn(kTarget, "[whitelist-guard] dropping granted path touching the instance-data vault: {}", g);
      continue;
    }
    // Grants share the scope's ceiling: a Read ceiling makes them Read too.
    list = std::move(list).with(g, ceiling);
  }
  // build_whitelist_from_scope skips an empty scope, so the list can still be empty here.
  if (list.entries.empty()) return std::nullopt;
  return list;
}

}  // namespace quillmere::security
