// The editor plugin's tool table: every tool the plugin serves, with its catalogue row (the
// ToolInfo the descriptor lists), the category its calls report, what a successful call changes
// in the workspace, and its body. The dispatch (plugin.h) finds a call's tool here and runs it;
// it knows no tool by name.
//
// How a tools file adds its tools:
//   1. In its own file pair, write `void add_<family>_tools(ToolTable& table)` that calls
//      table.add(ToolEntry{...}) once per tool, with the body as a function of a ToolContext.
//   2. Add that function to kToolFamilies in tool_families.cpp (one line, one include).
// The descriptor then lists the tool in the catalogue's order (kCatalogueOrder in
// tool_table.cpp). A body reads its arguments with args.h, resolves paths with ctx.resolve
// (paths.h), reaches files only through ctx.sandbox (sandbox.h), and fails with a plain sentence
// for the agent or with fail(ToolError) (tool_errors.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.h"
#include "editor_plugin/args.h"
#include "editor_plugin/paths.h"
#include "editor_plugin/sandbox.h"
#include "plugins/records.h"
#include "utils/result.h"
#include "workspace_v1/file_events.h"

namespace quillmere::editor_plugin {

using plugins::ToolCategory;
using plugins::ToolInfo;

// A path argument as the agent gave it and as it resolved inside the root.
struct PathArg {
  std::string given;
  std::filesystem::path path;
};

// What a tool body gets of its call.
struct ToolContext {
  const Params& params;
  // The session's file operations; never null for a tool that needs a session.
  const SandboxContext* sandbox = nullptr;
  // "workspace_root" as the call gives it, checked not blank, for tools that read it; else "".
  std::string root;
  std::optional<std::string> agent_id;
  std::stop_token stop;
  // The data directory as the call looked it up once (none: not found); null: each resolution
  // looks it up itself.
  const std::optional<layout::DataDir>* data_dir = nullptr;

  // A path of the call resolved inside the root (resolve_workspace_path).
  Result<std::filesystem::path> resolve(std::string_view path) const {
    return data_dir ? resolve_workspace_path(*data_dir, root, path) : resolve_workspace_path(root, path);
  }
  // The same, but a link at the path's end is the link itself (resolve_entry_path).
  Result<std::filesystem::path> resolve_entry(std::string_view path) const {
    return data_dir ? resolve_entry_path(*data_dir, root, path) : resolve_entry_path(root, path);
  }
  // The required text `key` (get_str) resolved by resolve, or by resolve_entry when `entry`.
  Result<PathArg> path_arg(std::string_view key, bool entry = false) const;
  const SandboxContext& fs() const { return *sandbox; }
};

using ToolBody = std::function<Result<codec::Value>(const ToolContext&)>;

// What a successful call of the tool changes: one entry named by "relative_path" (for a rename,
// moved from "relative_path" to "new_relative_path"). The workspace is told of it.
struct ChangeRule {
  workspace_v1::WorkspaceFileChangeKind kind = workspace_v1::WorkspaceFileChangeKind::Edit;
  bool is_directory = false;
};

struct ToolEntry {
  ToolInfo info;
  // In the plugin's descriptor. A tool the dispatch serves but the catalogue does not offer
  // is added with listed = false.
  bool listed = true;
  // The category a call reports, whatever its outcome.
  ToolCategory category = ToolCategory::Read;
  // Plain error sentences of the body become typed errors (tool_errors.h map_err).
  bool map_errors = true;
  // Runs only inside a chat session: without an agent id and a session id the call is refused
  // in words and the body never runs, so nothing is done with this program's own rights.
  bool needs_session = true;
  // Reads "workspace_root" (get_workspace_root_typed) before the body; its error ends the call.
  bool reads_root = true;
  std::optional<ChangeRule> change = std::nullopt;
  ToolBody run;
};

class ToolTable {
 public:
  // Adds a tool; a later entry of the same name replaces the earlier one.
  void add(ToolEntry entry);
  const ToolEntry* find(std::string_view name) const;
  // The listed tools' rows: those of the catalogue order first, in that order, then any other
  // in the order added.
  std::vector<ToolInfo> catalogue() const;

 private:
  std::vector<ToolEntry> entries_;
};

// The catalogue rows of the workspace file tools: a read tool (category read, no approval,
// "read_only") and a tool that changes files (category write, approval, `access` "read_write" or
// "full"); both take the workspace root.
ToolEntry workspace_read_tool(std::string name, std::string description, ToolBody body);
ToolEntry workspace_write_tool(std::string name, std::string description, std::string access,
                               std::optional<ChangeRule> change, ToolBody body);

// The plugin's table, filled once from every tools family (tool_families.cpp).
const ToolTable& tool_table();
ToolTable build_tool_table();

// The answer to a call that names no agent and chat session.
inline constexpr std::string_view kNoSessionRefusal =
    "This file tool works only inside a chat session with a bound folder; the call names no agent and session, "
    "so nothing was done.";

}  // namespace quillmere::editor_plugin
