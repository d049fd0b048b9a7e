// The UI command of the git pieces: `git_status_snapshot`, the page's overview of the repositories
// below a workspace root (arg "workspaceRoot"). It runs on the command workers; the snapshot
// itself never fails, and an escaped exception answers "Task panicked: {what}".
#pragma once

#include <exception>
#include <string>

#include "app/command_args.h"
#include "app/command_table.h"
#include "git_tools/snapshot.h"

namespace quillmere::git_tools {

inline void register_commands(app::CommandTable& table) {
  table.add(
      "git_status_snapshot",
      [](std::string root) -> Result<nlohmann::json> {
        try {
          return git_status_snapshot(root);
        } catch (const std::exception& e) {
          return fail(std::string("Task panicked: ") + e.what());
        }
      },
      app::arg<std::string>("workspaceRoot"));
}

}  // namespace quillmere::git_tools
