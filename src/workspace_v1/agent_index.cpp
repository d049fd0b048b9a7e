/*
 * Keeps a map from agent name to workspace ids in a sealed file and answers membership queries
 * from it. A rebuild walks the registry and reads the members file of each workspace; the folder
 * queries take ids from the index and match them against the registry. The access query then reads
 * the members files again, because the index holds no levels. Both writers take the I/O gate first
 * and the index's path lock second, and hold them from the read to the write.
 */
#include "workspace_v1/agent_index.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "crypto/sealed_io_gate.h"
#include "fsio/path_lock.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/members.h"
#include "workspace_v1/permissions.h"
#include "workspace_v1/registry.h"
#include "workspace_v1/sealed_json.h"

namespace quillmere::workspace_v1 {

AgentWorkspaceIndex read_agent_index(const layout::DataDir& data) {
  auto index = load_sealed_json<AgentWorkspaceIndex>(agent_index_path(data), kAgentIndexDefault);
  return index ? std::move(*index) : AgentWorkspaceIndex{};
}

Status rebuild_agent_index(const layout::DataDir& data) {
  crypto::SealedIoGuard gate;  // before the writer lock, as a password change orders them
  fsio::PathLock lock(agent_index_path(data));
  auto entries = load_recent(data);
  if (!entries) return fail(refuse_unreadable(agent_index_path(data), entries.error()));
  // Starts empty instead of from the stored index, so agents no longer named in a members file
  // drop out.
  AgentWorkspaceIndex index;
  index.version = 1;
  for (const auto& e : *entries) {
    auto members = read_members(fs::path(e.last_known_path));
    // An unreadable members file costs only its own workspace, which is missing from the index
    // until a later rebuild can read it.
    if (!members) continue;
    for (const auto& m : members->members) index.by_agent[m.agentname].push_back(e.workspace_id);
  }
  return write_encrypted_json(agent_index_path(data), index);
}

std::vector<std::string> agent_member_workspace_ids(const layout::DataDir& data, std::string_view agentname) {
  auto index = read_agent_index(data);
  auto it = index.by_agent.find(std::string(agentname));
  return it == index.by_agent.end() ? std::vector<std::string>{} : it->second;
}

std::vector<RecentWorkspaceEntry> list_agent_member_entries(const layout::DataDir& data, std::string_view agentname) {
  auto ids = agent_member_workspace_ids(data, agentname);
  std::vector<RecentWorkspaceEntry> out;
  // Walking the registry rather than the ids gives registry order and drops ids that are no longer
  // registered.
  for (auto& e : read_recent(data))
    if (std::find(ids.begin(), ids.end(), e.workspace_id) != ids.end()) out.push_back(std::move(e));
  return out;
}

std::vector<std::string> list_agent_member_paths_sync(const layout::DataDir& data, std::string_view agentname) {
  std::vector<std::string> out;
  for (auto& e : list_agent_member_entries(data, agentname)) out.push_back(std::move(e.last_known_path));
  return out;
}

std::vector<std::pair<std::string, MemberAccess>> list_agent_member_access_sync(const layout::DataDir& data,
                                                                                std::string_view agentname) {
  std::vector<std::pair<std::string, MemberAccess>> out;
  for (auto& e : list_agent_member_entries(data, agentname)) {
    auto access = lookup_member_access_in_folder(fs::path(e.last_known_path), agentname);
    if (access) out.emplace_back(std::move(e.last_known_path), *access);
  }
  return out;
}

std::vector<MemberRecord> members_from_reverse_index(const layout::DataDir& data, std::string_view workspace_id) {
  std::vector<MemberRecord> out;
  for (const auto& [agent, ids] : read_agent_index(data).by_agent)
    if (std::find(ids.begin(), ids.end(), workspace_id) != ids.end()) out.push_back({agent, MemberAccess::Read});
  return out;
}

// Cleans the workspace files first and the index last. A failure does not stop the loop, so a name
// left in a members file that way can return to the index at the next rebuild.
void purge_agent_workspace_traces(const layout::DataDir& data, std::string_view agentname) {
  const std::string name(agentname);
  for (const auto& e : read_recent(data)) {
    const fs::path folder(e.last_known_path);
    auto st = update_permissions_file(folder, [&](PermissionFile& f) { return f.entries.erase(name) > 0; });
    if (!st) spdlog::warn("[QUICKSPEC_591] permissions purge failed for {}: {}", e.last_known_path, st.error());
    auto purged = update_members_file(folder, [&](MembersFile& f) -> Result<bool> {
      return std::erase_if(f.members, [&](const MemberRecord& m) { return m.agentname == name; }) > 0;
    });
    if (!purged) spdlog::warn("[QUICKSPEC_591] members purge failed for {}: {}", e.last_known_path, purged.error());
  }
  crypto::SealedIoGuard gate;
  fsio::PathLock lock(agent_index_path(data));
  // Loaded under the lock so that a concurrent rebuild is not overwritten with older data.
  // read_agent_index would not do here: it turns a failed load into an empty index, and writing
  // that back would drop the other agents.
  auto index = load_sealed_json<AgentWorkspaceIndex>(agent_index_path(data), kAgentIndexDefault);
  if (!index) return;
  if (index->by_agent.erase(name) == 0) return;
  if (auto st = write_encrypted_json(agent_index_path(data), *index); !st)
    spdlog::warn("[QUICKSPEC_591] agent_workspace_index purge failed: {}", st.error());
}

}  // namespace quillmere::workspace_v1
