/*
 * Holds the plugin's tools in one list and answers the two questions asked of it: which entry
 * serves a name, and which rows the catalogue shows in which order. The families fill the list
 * through add, usually with entries from the two workspace builders here. tool_table() keeps the
 * filled list for the rest of the process and hands it out read-only, so adding belongs to the
 * build step.
 */
#include "editor_plugin/tool_table.h"

#include <algorithm>

namespace quillmere::editor_plugin {

namespace {

// The order in which the plugin's catalogue offers its tools.
constexpr std::string_view kCatalogueOrder[] = {
    "workspace_read_file", "workspace_list_directory", "workspace_search", "workspace_find_files",
    "workspace_path_exists", "workspace_write_file", "workspace_edit_file", "workspace_create_file",
    "workspace_create_directory", "workspace_delete_file", "workspace_rename_file", "copy_path", "batch_read",
    "batch_edit", "apply_patch", "workspace_apply_edit", "watch_path", "shell_run", "shell_run_privileged",
    "shell_list", "shell_run_interactive", "shell_read", "shell_send", "shell_stop", "dev_toolchain_status",
    "android_sdk_bootstrap", "git_status", "git_diff", "git_add", "git_commit", "git_log", "git_branch",
    "git_checkout", "propose_workflow_project", "ssh_setup", "forge_create_release", "git_identity_propose",
    "forge_pats_status", "forge_pat_propose", "git_identities", "device_preview_start", "device_preview_stop",
};

// A name missing from kCatalogueOrder gets the array's length, one more than the last listed
// position, so it sorts behind the ordered names.
std::size_t catalogue_rank(std::string_view name) {
  auto it = std::find(std::begin(kCatalogueOrder), std::end(kCatalogueOrder), name);
  return static_cast<std::size_t>(it - std::begin(kCatalogueOrder));
}

}  // namespace

Result<PathArg> ToolContext::path_arg(std::string_view key, bool entry) const {
  auto given = get_str(params, key);
  if (!given) return std::unexpected(given.error());
  auto path = entry ? resolve_entry(*given) : resolve(*given);
  if (!path) return std::unexpected(path.error());
  // The given text is moved only now, since resolving above still had to read it.
  return PathArg{std::move(*given), std::move(*path)};
}

void ToolTable::add(ToolEntry entry) {
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ToolEntry& e) { return e.info.name == entry.info.name; });
  // A replacement keeps the old entry's position, which decides the order among tools that share a
  // catalogue rank.
  if (same != entries_.end()) *same = std::move(entry);
  else entries_.push_back(std::move(entry));
}

// The pointer leads into the vector and is good only until the next add, which may move the
// entries.
const ToolEntry* ToolTable::find(std::string_view name) const {
  for (const ToolEntry& e : entries_) {
    if (e.info.name == name) return &e;
  }
  return nullptr;
}

std::vector<ToolInfo> ToolTable::catalogue() const {
  std::vector<const ToolEntry*> listed;
  for (const ToolEntry& e : entries_) {
    if (e.listed) listed.push_back(&e);
  }
  // Stability matters: names outside kCatalogueOrder share one rank and must stay in the order
  // added.
  std::stable_sort(listed.begin(), listed.end(), [](const ToolEntry* a, const ToolEntry* b) {
    return catalogue_rank(a->info.name) < catalogue_rank(b->info.name);
  });
  std::vector<ToolInfo> out;
  for (const ToolEntry* e : listed) out.push_back(e->info);
  return out;
}

ToolEntry workspace_read_tool(std::string name, std::string description, ToolBody body) {
  return ToolEntry{.info = {std::move(name), std::move(description), ToolCategory::Read, false, "read_only", true},
                   .category = ToolCategory::Read,
                   .run = std::move(body)};
}

// The category is given twice: in info for the catalogue and on the entry for the call's report.
// Keep them equal.
ToolEntry workspace_write_tool(std::string name, std::string description, std::string access,
                               std::optional<ChangeRule> change, ToolBody body) {
  return ToolEntry{.info = {std::move(name), std::move(description), ToolCategory::Write, true, std::move(access), true},
                   .category = ToolCategory::Write,
                   .change = change,
                   .run = std::move(body)};
}

const ToolTable& tool_table() {
  static const ToolTable table = build_tool_table();
  return table;
}

}  // namespace quillmere::editor_plugin
