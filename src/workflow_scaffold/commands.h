// The UI command of the workflow scaffold, `scaffold_workflow_project` (arg "req"), which the page
// calls once the user approved the agent's proposal card. It runs on the command workers.
#pragma once

#include <exception>
#include <string>

#include "app/command_args.h"
#include "app/command_table.h"
#include "workflow_scaffold/scaffold.h"

namespace quillmere::workflow_scaffold {

inline void register_commands(app::CommandTable& table) {
  table.add(
      "scaffold_workflow_project",
      [](ScaffoldWorkflowProjectRequest req) -> Result<ScaffoldWorkflowProjectSummary> {
        try {
          return scaffold_workflow_project_impl(req);
        } catch (const std::exception& e) {
          return fail(std::string("scaffold_workflow_project join failed: ") + e.what());
        }
      },
      app::arg<ScaffoldWorkflowProjectRequest>("req"));
}

}  // namespace quillmere::workflow_scaffold
