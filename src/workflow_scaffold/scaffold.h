// The workflow project scaffold: a project folder holding a repository folder and a workflow
// folder (with its seven standard subfolders, the project context file the agents read as
// standing instructions, and the user's ideas file), optionally made a workspace of its own with
// an agent as member. It never replaces or changes anything that is already there: what it finds
// is listed in `existed` and left alone.
//
// A dedicated run that fails after its workspace was created takes back what it made (its files,
// the folders it created, the workspace's marker and registration), so the same request can be
// run again; when that cannot be done the error names the workspace that stays.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "codec/record.h"
#include "layout/data_folders.h"

namespace quillmere::workflow_scaffold {

struct ScaffoldWorkflowProjectRequest {
  std::string mode;  // "in_workspace" or "dedicated", exactly
  std::string container_path;
  std::string project_filename;
  std::string display_name;
  std::string repo_filename;
  std::string workflow_filename;
  std::string agent_name;
  std::optional<std::string> parent_workspace_id;
};

struct ScaffoldWorkflowProjectSummary {
  std::string project_root;
  std::string repo_path;
  std::string workflow_path;
  std::optional<std::string> workspace_id;
  bool membership_added = false;
  std::vector<std::string> existed;
};

// The blocking body of the command.
Result<ScaffoldWorkflowProjectSummary> scaffold_workflow_project_impl(const ScaffoldWorkflowProjectRequest& req);

// The two generated files.
std::string render_project_context_md(std::string_view project_name, std::string_view display_name,
                                      std::string_view repo_name);
std::string render_ideas_md(std::string_view display_name);

// Adds the agent to the workspace's members file with "read_write"; false when the name is blank
// or already listed (nothing written).
Result<bool> add_member_sync(const layout::DataDir& data, std::string_view workspace_id,
                             std::string_view agent_name);

}  // namespace quillmere::workflow_scaffold

namespace quillmere::codec {

template <>
struct RecordTraits<workflow_scaffold::ScaffoldWorkflowProjectRequest> {
  using R = workflow_scaffold::ScaffoldWorkflowProjectRequest;
  static constexpr std::string_view name = "ScaffoldWorkflowProjectRequest";
  static constexpr auto fields = std::tuple{
      field("mode", &R::mode),
      field("container_path", &R::container_path),
      field("project_filename", &R::project_filename),
      field("display_name", &R::display_name),
      field("repo_filename", &R::repo_filename),
      field("workflow_filename", &R::workflow_filename),
      field("agent_name", &R::agent_name).defaulted(),
      field("parent_workspace_id", &R::parent_workspace_id).optional(),
  };
};

template <>
struct RecordTraits<workflow_scaffold::ScaffoldWorkflowProjectSummary> {
  using R = workflow_scaffold::ScaffoldWorkflowProjectSummary;
  static constexpr std::string_view name = "ScaffoldWorkflowProjectSummary";
  static constexpr auto fields = std::tuple{
      field("project_root", &R::project_root),
      field("repo_path", &R::repo_path),
      field("workflow_path", &R::workflow_path),
      field("workspace_id", &R::workspace_id).optional(),
      field("membership_added", &R::membership_added),
      field("existed", &R::existed),
  };
};

}  // namespace quillmere::codec
