// The UI commands of the session binder, registered into the application's command table; the
// program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include <optional>
#include <string>

#include "app/command_args.h"
#include "app/command_table.h"
#include "binder/audit_view.h"
#include "binder/binder.h"

namespace quillmere::binder {

// Each command's argument descriptors stand in the same order as its handler's parameters, so the
// two lists must change together. The handlers call process_binder() when a command runs, so
// registering them does not by itself make the binder.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using S = std::string;
  using OptS = std::optional<std::string>;
  // Shared by the two commands whose success always carries a BoundInfo; a failure passes on with
  // its error unchanged.
  auto as_json = [](Result<BoundInfo> r) -> Result<nlohmann::json> {
    if (!r) return fail(r.error());
    return to_json(*r);
  };

  table.add(
      "bind_session_sandbox",
      [](S agent, S session, OptS workspace, OptS ephemeral) -> Result<nlohmann::json> {
        auto r = process_binder()->bind_session_sandbox(agent, session, workspace, ephemeral);
        // There are three outcomes here: an error, JSON null when no scope resolved and the key is
        // now unbound, or the bound folder with its snapshot.
        if (!r) return fail(r.error());
        return *r ? to_json(**r) : nlohmann::json(nullptr);
      },
      arg<S>("agentId"), arg<S>("sessionId"), opt<S>("workspaceId"), opt<S>("ephemeralFolderPath"));
  table.add(
      "bind_folder",
      [as_json](S agent, S session, S folder) { return as_json(process_binder()->bind_folder(agent, session, folder)); },
      arg<S>("agentId"), arg<S>("sessionId"), arg<S>("folder"));
  table.add(
      "elevate_binding",
      [as_json](S agent, S session, S path) {
        return as_json(process_binder()->elevate_binding(agent, session, path));
      },
      arg<S>("agentId"), arg<S>("sessionId"), arg<S>("additionalPath"));
  table.add("revoke_binding", [](S agent, S session) { process_binder()->revoke_binding(agent, session); },
            arg<S>("agentId"), arg<S>("sessionId"));
  // Registered as a plain function, with both filters optional and the session first.
  table.add("list_fs_audit_records", &list_fs_audit_records, opt<S>("sessionId"), opt<S>("agentId"));
}

}  // namespace quillmere::binder
