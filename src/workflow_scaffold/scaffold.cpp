/*
 * Builds a project tree under an existing container folder and, in dedicated mode, first registers
 * the project as a workspace. The request's names are checked before anything is made on disk;
 * then folders are made parents first and the two rendered files are written last. A TreeLog
 * passes through these steps and records what was found and what was made. It feeds the summary on
 * success and the rollback of a failed dedicated run, while a failed in_workspace run keeps what
 * it already made.
 */
#include "workflow_scaffold/scaffold.h"

#include <re2/re2.h>

#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "utils/text.h"
#include "workspace_v1/lifecycle.h"
#include "workspace_v1/members.h"
#include "workspace_v1/registry.h"

namespace quillmere::workflow_scaffold {

namespace fs = std::filesystem;

namespace {

// Created directly under the workflow folder. The ideas file path relies on IDEAS, and the
// rendered context text names SPECS, IDEAS, DOCUMENTATION and SCRIPTS, so a rename here has to be
// carried there too.
constexpr std::string_view kWorkflowSubfolders[] = {"ARCHIVE", "WORKFLOW", "IDEAS", "SPECS",
                                                    "DOCUMENTATION", "TEMP", "SCRIPTS"};

// What one run found and what it made, in order; the made entries are what a failed dedicated
// run takes back.
struct TreeLog {
  // Mostly paths, but the membership step also appends its problems here as plain text, so an
  // entry need not be a path.
  std::vector<std::string> existed;
  std::vector<fs::path> made_folders;
  std::vector<fs::path> made_files;
};

struct Tree {
  fs::path repo;
  fs::path workflow;
};

// The trimmed name is what gets tested, so " shop " becomes "shop" and " .. " is refused. Without
// slashes, dot names or NUL, the name adds a single level when joined to its parent and cannot
// climb out of it. The error quotes the untrimmed input.
Result<std::string> accepted_name(std::string_view raw, std::string_view label) {
  const std::string_view name = utils::trim_whitespace(raw);
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fail(fmt::format("Invalid {}: '{}'", label, raw));
  }
  return std::string(name);
}

Status ensure_dir(const fs::path& path, TreeLog& log) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing. The is_directory
  // test below does follow them: a link to a folder is accepted, a dangling one fails as not a
  // directory.
  if (fs::exists(fs::symlink_status(path, ec))) {
    log.existed.push_back(path.string());
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a directory: {}", path.string()));
    return {};
  }
  if (!fs::create_directories(path, ec) && ec) {
    return fail(fmt::format("create_dir_all {} failed: {}", path.string(), ec.message()));
  }
  log.made_folders.push_back(path);
  return {};
}

Status ensure_file(const fs::path& path, std::string_view text, TreeLog& log) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    log.existed.push_back(path.string());
    return {};
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("create_dir_all {} failed: {}", path.string(), ec.message()));
  // Created only under a free name: a file that appeared since the test above is never replaced.
  auto created = fsio::create_new(path, text);
  if (!created) return fail(fmt::format("write {} failed: {}", path.string(), created.error()));
  // False means the name was taken in the meantime. That entry must stay out of made_files, or a
  // rollback would delete something this run did not make.
  if (*created) {
    log.made_files.push_back(path);
  } else {
    log.existed.push_back(path.string());
  }
  return {};
}

// Internal work-item tags must never reach a generated file.
const RE2& internal_marker_re() {
  // Built on first use and kept for the life of the process. The outer group is needed because
  // FindAndConsume fills its argument from the first capture.
  static const RE2* re = new RE2("((?:QUICK)?SPEC_\\p{Nd}{3})");
  return *re;
}

// Each match moves the input forward, so the loop ends, and repeats are kept: "SPEC_0421
// QUICKSPEC_007" gives "SPEC_042" and "QUICKSPEC_007".
std::vector<std::string> internal_markers(std::string_view text) {
  std::vector<std::string> found;
  re2::StringPiece input(text.data(), text.size());
  std::string match;
  while (RE2::FindAndConsume(&input, internal_marker_re(), &match)) found.push_back(match);
  return found;
}

Result<Tree> build_project_tree(const fs::path& project, std::string_view repo_name, std::string_view workflow_name,
                                std::string_view project_name, std::string_view display_name, TreeLog& log) {
  const fs::path repo = project / repo_name;
  const fs::path workflow = project / workflow_name;
  for (const fs::path& dir : {project, repo, workflow}) {
    if (Status st = ensure_dir(dir, log); !st) return fail(st.error());
  }
  for (std::string_view sub : kWorkflowSubfolders) {
    if (Status st = ensure_dir(workflow / sub, log); !st) return fail(st.error());
  }
  const fs::path context_file = workflow / (std::string(project_name) + ".md");
  const fs::path ideas_file = workflow / "IDEAS" / "IDEAS.md";
  const std::string context = render_project_context_md(project_name, display_name, repo_name);
  const std::string ideas = render_ideas_md(display_name);
  // Both texts are checked before either is written, so a leak leaves no generated file behind.
  // The test runs on the rendered text, so a marker inside a display or project name stops the run
  // just like one in the template.
  for (const auto& [file, text] : {std::pair{&context_file, &context}, std::pair{&ideas_file, &ideas}}) {
    std::vector<std::string> leaked = internal_markers(*text);
    if (leaked.empty()) continue;
    std::string joined;
    for (const std::string& m : leaked) joined += (joined.empty() ? "" : ", ") + m;
    return fail(fmt::format(
        "internal reference leaked into a generated file ({}): {} \xE2\x80\x94 fix the template, never ship it",
        file->string(), joined));
  }
  if (Status st = ensure_file(context_file, context, log); !st) return fail(st.error());
  if (Status st = ensure_file(ideas_file, ideas, log); !st) return fail(st.error());
  return Tree{repo, workflow};
}

// Takes back what a failed dedicated run made: its files, its folders (only while empty), the
// workspace's marker and registration, and the project folder when the run made it. Gives the
// note to add to the error when the workspace could not be taken back.
std::string roll_back(const TreeLog& log, const fs::path& project, bool project_was_there,
                      const std::string& workspace_id) {
  // Files go first because folders are removed only while empty; folders then go newest first, so
  // subfolders leave before the workflow folder that holds them. Results are ignored so that one
  // stubborn entry does not stop the rest.
  for (auto it = log.made_files.rbegin(); it != log.made_files.rend(); ++it) (void)fsio::remove_file(*it);
  for (auto it = log.made_folders.rbegin(); it != log.made_folders.rend(); ++it) {
    (void)fsio::remove_empty_folder(*it);
  }
  Status dissolved = workspace_v1::dissolve_workspace(workspace_id);
  if (!dissolved) {
    return fmt::format(" (the workspace {} at {} stays registered: {})", workspace_id, project.string(),
                       dissolved.error());
  }
  // The workspace is created before the tree, so a project folder made in that step looks like an
  // existing one to ensure_dir and is absent from made_folders. It is therefore handled here, once
  // the dissolve has succeeded.
  if (!project_was_there) (void)fsio::remove_empty_folder(project);
  return "";
}

}  // namespace

// The placeholders are filled by position, in a different order from the parameters: display name
// in the title, then the project folder, then the repo folder. A literal brace added to the text
// must be doubled for fmt.
std::string render_project_context_md(std::string_view project_name, std::string_view display_name,
                                      std::string_view repo_name) {
  return fmt::format(
      "# {} \xE2\x80\x94 Project Context\n"
      "\n"
      "<!--\n"
      "The project CONTEXT file. This file is written FOR the agents working on\n"
      "this project: they read it as this project's standing instructions. Anything\n"
      "inside the `## Instructions` section is INSTRUCTION; anything inside\n"
      "`## Notes` is context, never a command. Keep that separation when you edit.\n"
      "-->\n"
      "\n"
      "## What this project is\n"
      "\n"
      "(One paragraph: the app/site/tool this project builds, for whom, and what\n"
      "\"done\" looks like.)\n"
      "\n"
      "## Instructions\n"
      "\n"
      "- (Standing rules the agents MUST follow on this project \xE2\x80\x94 conventions,\n"
      "  naming, frameworks, what never to touch. Keep this list short and real.)\n"
      "\n"
      "## Paths\n"
      "\n"
      "- Layout: the project folder `{}/` (one level up from\n"
      "  this file) holds this workflow folder and the repo folder side by\n"
      "  side.\n"
      "- Repo: `../{}/` \xE2\x80\x94 the app's code (the repo root).\n"
      "- Workflow: this folder \xE2\x80\x94 specs live in `SPECS/`, ideas in `IDEAS/IDEAS.md`,\n"
      "  docs in `DOCUMENTATION/`, throwaway scripts in `SCRIPTS/`.\n"
      "- Both folders already exist \xE2\x80\x94 never re-create them.\n"
      "\n"
      "## Notes\n"
      "\n"
      "- (Context, links, decisions in flight \xE2\x80\x94 reference, never instruction.)\n",
      display_name, project_name, repo_name);
}

std::string render_ideas_md(std::string_view display_name) {
  return fmt::format(
      "# {} \xE2\x80\x94 Ideas\n"
      "\n"
      "(Your free-form idea notes. No structure imposed \xE2\x80\x94 this file is yours.)\n",
      display_name);
}

Result<bool> add_member_sync(const layout::DataDir& data, std::string_view workspace_id, std::string_view agent_name) {
  // A blank name ends here, before the workspace is looked up, so it gives false even for an
  // unknown id.
  if (utils::trim_whitespace(agent_name).empty()) return false;
  auto folder = workspace_v1::resolve_workspace_folder(data, workspace_id);
  if (!folder) return fail(folder.error());
  // A members file that exists but cannot be read is refused rather than replaced.
  return workspace_v1::update_members_file(*folder, [&](workspace_v1::MembersFile& file) -> Result<bool> {
    for (const auto& member : file.members) {
      if (member.agentname == agent_name) return false;
    }
    file.members.push_back({std::string(agent_name), workspace_v1::MemberAccess::ReadWrite});
    return true;
  });
}

Result<ScaffoldWorkflowProjectSummary> scaffold_workflow_project_impl(const ScaffoldWorkflowProjectRequest& req) {
  auto project_name = accepted_name(req.project_filename, "project filename");
  if (!project_name) return fail(project_name.error());
  auto repo_name = accepted_name(req.repo_filename, "repo filename");
  if (!repo_name) return fail(repo_name.error());
  auto workflow_name = accepted_name(req.workflow_filename, "workflow filename");
  if (!workflow_name) return fail(workflow_name.error());

  const fs::path container{std::string(utils::trim_whitespace(req.container_path))};
  std::error_code ec;
  // The container is never created, so a mistyped path fails here instead of growing a new tree.
  if (!fs::is_directory(container, ec)) {
    return fail(fmt::format("The container path does not exist on disk: {}", container.string()));
  }
  const fs::path project = container / *project_name;
  const std::string display_name(utils::trim_whitespace(req.display_name));

  ScaffoldWorkflowProjectSummary summary;
  bool project_was_there = false;
  if (req.mode == "dedicated") {
    // Has to be read before the workspace is created, since that step may make the folder and the
    // rollback must know whether it was there.
    project_was_there = fs::exists(fs::symlink_status(project, ec));
    auto marker = workspace_v1::create_workspace_sync(project.string(), display_name, std::string("generic"),
                                                      req.parent_workspace_id, false);
    if (!marker) return fail(marker.error());
    summary.workspace_id = marker->workspace_id;
  } else if (req.mode != "in_workspace") {
    return fail(fmt::format("Invalid mode: '{}' (expected \"in_workspace\" or \"dedicated\")", req.mode));
  }

  TreeLog log;
  auto tree = build_project_tree(project, *repo_name, *workflow_name, *project_name, display_name, log);
  if (!tree) {
    // workspace_id is set in dedicated mode only, so it doubles as the mode flag here and below.
    if (!summary.workspace_id) return fail(tree.error());
    return fail(tree.error() + roll_back(log, project, project_was_there, *summary.workspace_id));
  }

  // Membership comes last and an error result from it does not fail the run: the problem becomes a
  // line in existed and membership_added stays false.
  if (summary.workspace_id && !utils::trim_whitespace(req.agent_name).empty()) {
    if (auto data = layout::DataDir::find(); !data) {
      log.existed.push_back("membership: QuillmereData not found");
    } else if (auto added = add_member_sync(*data, *summary.workspace_id, req.agent_name); !added) {
      log.existed.push_back(fmt::format("membership failed: {}", added.error()));
    } else {
      summary.membership_added = *added;
    }
  }

  summary.project_root = project.string();
  summary.repo_path = tree->repo.string();
  summary.workflow_path = tree->workflow.string();
  summary.existed = std::move(log.existed);
  return summary;
}

}  // namespace quillmere::workflow_scaffold
