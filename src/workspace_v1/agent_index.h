// The agent index <data>/agent_workspace_index.json (agent name -> ids of the workspaces whose
// members file lists it) and the membership queries answered from it.
//
// The index is derived from the members files and rebuilt after every membership change. Access
// levels always come from the members files themselves: an agent the index lists but whose
// members file no longer records it (a stale index), or whose members file cannot be read, has
// no access there, and a "read" member stays "read".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

inline constexpr std::string_view kAgentIndexDefault = R"({"version":1,"by_agent":{}})";

// The index; empty on any failure.
AgentWorkspaceIndex read_agent_index(const layout::DataDir& data);
// Rebuilds the whole index from the registry and the readable members files. Refuses (and
// leaves the index) when the registry exists but cannot be read.
Status rebuild_agent_index(const layout::DataDir& data);

// The agent's ids in the index (copy); empty when absent.
std::vector<std::string> agent_member_workspace_ids(const layout::DataDir& data, std::string_view agentname);

// Registry entries the index lists for the agent, in registry order.
std::vector<RecentWorkspaceEntry> list_agent_member_entries(const layout::DataDir& data, std::string_view agentname);
// Their folders.
std::vector<std::string> list_agent_member_paths_sync(const layout::DataDir& data, std::string_view agentname);
// Their folders with the member access recorded in each members file; folders where the agent
// has no record (or the file cannot be read) are left out.
std::vector<std::pair<std::string, MemberAccess>> list_agent_member_access_sync(const layout::DataDir& data,
                                                                                std::string_view agentname);
// Every agent whose index list holds the id. The index keeps no levels, so each gets the least
// access, "read".
std::vector<MemberRecord> members_from_reverse_index(const layout::DataDir& data, std::string_view workspace_id);

// Removes the agent's permission entries and member records from every registered workspace and
// its key from the index; failures are logged as warnings.
void purge_agent_workspace_traces(const layout::DataDir& data, std::string_view agentname);

}  // namespace quillmere::workspace_v1
