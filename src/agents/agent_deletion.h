// Deleting an agent with its traces, and deleting one chat session.
//
// delete_agent: checks the reference, then
//   - folder gone: purges the traces and succeeds (idempotent);
//   - folder present: refuses a folder that is not an agent (no config.json), a reserved name,
//     a folder holding other agents (team/ with team/x/config.json below), and an agent whose
//     config.json says role "system" (the translated "errors.workspace.delete_system_agent");
//     otherwise removes the folder ("Failed to delete agent '{name}': {e}", nothing purged then),
//     purges cached thumbnails, then the traces.
// purge_agent_orphans_sync: workspace memberships, chat sessions, bond files, memory; each runs
//   whatever the previous did and logs its own failures.
// purge_agent_sessions_sync: removes the session folders of user/SESSIONS whose manifest names
//   the agent as owner (and their chat cache files), strikes it from other sessions' members.
// delete_chat_session: removes user/SESSIONS/<id> (or <id>.json) and its chat cache file.
//
// The workspace traces go through the workspace store's purge; the thumbnail purge belongs to the
// thumbnail cache, which plugs it in with set_agent_trace_purgers (skipped with one Info line
// while none is set). Tests may replace either.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::agents {

struct AgentTracePurgers {
  // Removes the agent from every workspace's members and permissions and from the agent index
  // (default: the workspace store's purge_agent_workspace_traces).
  std::function<void(const layout::DataDir& data, std::string_view agentname)> workspace_traces;
  // Removes the cached thumbnails of files under /agents/<agentname>/; gives the count or an error.
  std::function<Result<std::size_t>(std::string_view agentname)> thumbnails;
};
void set_agent_trace_purgers(AgentTracePurgers purgers);

Status delete_agent(std::string_view agentname);
Status delete_chat_session(std::string_view session_id);
// Told the id of every chat session deleted by the command (the session binder ends the
// session's executors); none while nothing is set.
void set_session_deleted_listener(std::function<void(const std::string& session_id)> listener);
void notify_session_deleted(const std::string& session_id);

void purge_agent_orphans_sync(const layout::DataDir& data, std::string_view agentname);
void purge_agent_sessions_sync(const layout::DataDir& data, std::string_view agentname);
void purge_agent_bonds_sync(const layout::DataDir& data, std::string_view agentname);
void purge_agent_memory_sync(const layout::DataDir& data, std::string_view agentname);
// Told before the memory folder is removed, so the memory closes the agent's database first
// (the purge must not pull the file from under an open connection); nothing while none is set.
void set_memory_release(std::function<void(const layout::DataDir& data, std::string_view agentname)> release);
// Removes <data>/instance/chats_cache/<id>.json for an id of 1..128 of [A-Za-z0-9_-]; never fails.
void delete_chat_cache_sync(const layout::DataDir& data, std::string_view session_id);

}  // namespace quillmere::agents
