// The workspace entries an editor tool call changed, as the workspace's change events carry them.
#include <algorithm>
#include <iterator>
#include <system_error>

#include "editor_plugin/plugin.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::editor_plugin {

namespace {

using workspace_v1::WorkspaceFileChangedPayload;
using workspace_v1::WorkspaceFileChangeKind;

std::optional<std::string> text_param(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> absolute(const std::string& root, const std::string& rel) {
  auto path = resolve_workspace_path(root, rel);
  if (!path) return std::nullopt;
  return utils::utf8_lossy(path->native());
}

bool result_is_new(const nlohmann::json& result) {
  return result.is_object() && result.contains("is_new") && result["is_new"].is_boolean() && result["is_new"].get<bool>();
}

// The tools that edit several files in one call, and where their results list each file: an
// array of items with the file's "path" (as the call named it), written unless the item says
// otherwise ("applied" false, or an "error").
struct MultiFileTool {
  std::string_view tool;
  const char* list;
};
constexpr MultiFileTool kMultiFileTools[] = {{"batch_edit", "results"}, {"apply_patch", "applied"}};

// One edit payload per file such a call wrote, so open editors and file trees see each of them.
std::vector<WorkspaceFileChangedPayload> files_edited(const plugins::ChangeQuery& query) {
  std::vector<WorkspaceFileChangedPayload> out;
  const auto tool = std::find_if(std::begin(kMultiFileTools), std::end(kMultiFileTools),
                                 [&](const MultiFileTool& t) { return t.tool == query.tool_name; });
  if (tool == std::end(kMultiFileTools) || !query.result.is_object()) return out;
  auto root = text_param(query.parameters, "workspace_root");
  auto items = query.result.find(tool->list);
  if (!root || utils::trim_whitespace(*root).empty() || items == query.result.end() || !items->is_array()) return out;
  for (const auto& item : *items) {
    if (!item.is_object() || item.contains("error")) continue;
    if (auto applied = item.find("applied"); applied != item.end() && !(applied->is_boolean() && applied->get<bool>()))
      continue;
    auto rel = text_param(item, "path");
    if (!rel) continue;
    auto abs = absolute(*root, *rel);
    if (!abs) continue;
    WorkspaceFileChangedPayload p;
    p.workspace_scope = query.workspace_scope;
    p.workspace_root = *root;
    p.relative_path = *rel;
    p.absolute_path = std::move(*abs);
    p.kind = WorkspaceFileChangeKind::Edit;
    p.is_directory = false;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

workspace_v1::ToolFileChanges files_changed(const ToolTable& table, const plugins::ChangeQuery& query) {
  workspace_v1::ToolFileChanges out;
  out.edited = files_edited(query);
  if (!out.edited.empty()) return out;
  const ToolEntry* entry = table.find(query.tool_name);
  if (!entry || !entry->change) return out;
  out.change_expected = true;
  auto root = text_param(query.parameters, "workspace_root");
  auto rel = text_param(query.parameters, "relative_path");
  if (!root || utils::trim_whitespace(*root).empty() || !rel) return out;

  auto payload = [&](WorkspaceFileChangeKind kind, std::string relative, std::string abs, bool is_dir) {
    WorkspaceFileChangedPayload p;
    p.workspace_scope = query.workspace_scope;
    p.workspace_root = *root;
    p.relative_path = std::move(relative);
    p.absolute_path = std::move(abs);
    p.kind = kind;
    p.is_directory = is_dir;
    return p;
  };

  // A file the call made, then each folder it made on the way (absolute paths in the result).
  const bool is_new = result_is_new(query.result);
  if (is_new) {
    if (auto abs = absolute(*root, *rel)) out.created.push_back(payload(WorkspaceFileChangeKind::Create, *rel, *abs, false));
  }
  if (query.result.is_object() && query.result.contains("created_parents") &&
      query.result["created_parents"].is_array()) {
    std::string prefix = *root;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix.push_back('/');
    for (const auto& el : query.result["created_parents"]) {
      if (!el.is_string()) continue;
      const std::string abs = el.get<std::string>();
      out.created.push_back(payload(WorkspaceFileChangeKind::Create,
                                    abs.starts_with(prefix) ? abs.substr(prefix.size()) : abs, abs, true));
    }
  }

  const ChangeRule& rule = *entry->change;
  if (rule.kind == WorkspaceFileChangeKind::Rename) {
    auto to = text_param(query.parameters, "new_relative_path");
    if (!to) return out;
    auto new_abs = absolute(*root, *to);
    auto old_abs = absolute(*root, *rel);
    if (!new_abs || !old_abs) return out;
    std::error_code ec;
    const bool is_dir = std::filesystem::is_directory(*new_abs, ec);
    WorkspaceFileChangedPayload p = payload(WorkspaceFileChangeKind::Rename, *to, *new_abs, is_dir);
    p.old_relative_path = *rel;
    p.old_absolute_path = *old_abs;
    out.changed = std::move(p);
    return out;
  }
  auto abs = absolute(*root, *rel);
  if (!abs) return out;
  // The create event of a file the call made already stands for its first content.
  if (is_new && rule.kind == WorkspaceFileChangeKind::Edit) {
    out.change_expected = false;
    return out;
  }
  out.changed = payload(rule.kind, *rel, *abs, rule.is_directory);
  return out;
}

}  // namespace quillmere::editor_plugin
