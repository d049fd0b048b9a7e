// The UI commands of access control, audit and checkpoints, registered into the application's
// command table; the program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/command_args.h"
#include "app/command_table.h"
#include "codec/nlohmann_bridge.h"
#include "security/checkpoint.h"
#include "security/home_grants.h"
#include "security/ivra_audit.h"
#include "security/permission_commands.h"
#include "security/volumes.h"

namespace quillmere::security {

// Binds each command name to a handler. The descriptors after a handler name its parameters by
// position, so their order must follow the lambda's; since most parameters are strings, a swapped
// pair would still compile and pass the wrong values.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using S = std::string;
  using OptS = std::optional<std::string>;

  table.add("get_home_grants", [] { return get_home_grants(); });
  table.add("set_home_grants", [](std::vector<S> paths) { return set_home_grants(paths); },
            arg<std::vector<S>>("grantedPaths"));
  table.add("list_grant_volumes", [] { return to_json(list_removable_volumes()); });
  table.add("list_os_grant_candidates", [] { return list_os_grant_candidates(); });
  table.add("get_grant_defaults", [] { return os_grant_defaults(); });
  // The whole request arrives as one structured argument named "req", not as separate fields.
  table.add("list_ivra_audit_events",
            [](const ListIvraAuditEventsRequest& req) { return list_ivra_audit_events(req); },
            arg<ListIvraAuditEventsRequest>("req"));
  // "runId" and "absolutePath" are the call; the agent's session, when the caller names it, bounds
  // the path to the folders the agent may write (checkpoint.h).
  auto session_of = [](OptS agent, OptS ws, OptS scope) -> std::optional<CheckpointSession> {
    // Naming any one of the three makes it a session. With only a workspaceId, the agent becomes
    // an empty string, which the session check refuses; the call does not fall back to an
    // unbounded snapshot.
    if (!agent && !ws && !scope) return std::nullopt;
    return CheckpointSession{agent.value_or(""), std::move(ws), std::move(scope)};
  };
  // The helper is captured by value, because the handler is called after this function has
  // returned. Its optional arguments come agent first, then workspace, matching session_of.
  table.add(
      "checkpoint_snapshot_file",
      [session_of](S run, S path, OptS agent, OptS ws, OptS scope) {
        return snapshot_file(run, path, session_of(std::move(agent), std::move(ws), std::move(scope)));
      },
      arg<S>("runId"), arg<S>("absolutePath"), opt<S>("agentId"), opt<S>("workspaceId"), opt<S>("workspaceScope"));
  table.add(
      "checkpoint_snapshot_dir",
      [session_of](S run, S path, OptS agent, OptS ws, OptS scope) {
        return snapshot_directory(run, path, session_of(std::move(agent), std::move(ws), std::move(scope)));
      },
      arg<S>("runId"), arg<S>("absolutePath"), opt<S>("agentId"), opt<S>("workspaceId"), opt<S>("workspaceScope"));
  // Takes no session: the bounds come from the scope recorded in the run's manifest, so a caller
  // cannot widen or narrow them here.
  table.add("checkpoint_restore", [](S run) { return restore_checkpoint(run); }, arg<S>("runId"));
  // The result is the number of blobs removed.
  table.add("checkpoint_gc", [] { return gc_snapshots(); });
  // From here on the workspace comes before the agent, the reverse of the checkpoint commands
  // above.
  table.add("set_agent_file_access", [](S ws, S agent, S level) { return set_agent_file_access(ws, agent, level); },
            arg<S>("workspaceId"), arg<S>("agentname"), arg<S>("fileAccess"));
  table.add("get_agent_file_access", [](S ws, S agent) { return get_agent_file_access(ws, agent); },
            arg<S>("workspaceId"), arg<S>("agentname"));
  table.add(
      "set_agent_permission_rule",
      [](S ws, S agent, S pattern, S action) { return set_agent_permission_rule(ws, agent, pattern, action); },
      arg<S>("workspaceId"), arg<S>("agentname"), arg<S>("pattern"), arg<S>("action"));
  table.add("delete_agent_permission_rule",
            [](S ws, S agent, S pattern) { return delete_agent_permission_rule(ws, agent, pattern); },
            arg<S>("workspaceId"), arg<S>("agentname"), arg<S>("pattern"));
  table.add("list_agent_permission_rules", [](S ws, S agent) { return list_agent_permission_rules(ws, agent); },
            arg<S>("workspaceId"), arg<S>("agentname"));
  // The switch is read as a bool, unlike the file access level above, which travels as text.
  table.add("set_agent_auto_approve", [](S ws, S agent, bool on) { return set_agent_auto_approve(ws, agent, on); },
            arg<S>("workspaceId"), arg<S>("agentname"), arg<bool>("enabled"));
  table.add("get_agent_auto_approve", [](S ws, S agent) { return get_agent_auto_approve(ws, agent); },
            arg<S>("workspaceId"), arg<S>("agentname"));
}

}  // namespace quillmere::security
