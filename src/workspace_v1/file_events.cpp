#include "workspace_v1/file_events.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/event_catalog.h"
#include "codec/nlohmann_bridge.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::workspace_v1 {

namespace {

using Clock = std::chrono::steady_clock;

// The recent-emission table: (absolute_path, kind) -> instant of the last attempt.
struct EmitGuard {
  std::mutex mutex;
  std::map<std::pair<std::string, int>, Clock::time_point> last;
  EmissionClock clock;  // empty: Clock::now
};

EmitGuard& guard() {
  static EmitGuard g;
  return g;
}

// The editor's parameter readers: a non-blank root (untrimmed), a string parameter.
std::optional<std::string> workspace_root_param(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("workspace_root");
  if (it == params.end() || !it->is_string()) return std::nullopt;
  std::string root = it->get<std::string>();
  if (utils::trim_whitespace(root).empty()) return std::nullopt;
  return root;
}

std::optional<std::string> string_param(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool lies_under(const fs::path& path, const fs::path& root) { return path_starts_with(path, root); }

// The absolute path a tool's relative path names under its root, as the editor resolves it:
// no absolute or ".." relative paths, existing paths canonical and inside the canonical root,
// new paths checked through their existing parent. None when it does not resolve.
std::optional<fs::path> resolve_tool_path(const std::string& root_text, const std::string& rel_text) {
  if (root_text.empty()) return std::nullopt;
  fs::path rel{rel_text};
  if (rel.is_absolute()) return std::nullopt;
  for (const auto& c : rel)
    if (c == "..") return std::nullopt;
  fs::path root{root_text};
  if (!root.is_absolute()) {
    auto data = utils::find_quillmere_data_dir();
    if (!data) return std::nullopt;
    root = *data / root;
  }
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path joined = root / rel;
  if (fs::exists(fs::symlink_status(joined, ec))) {
    fs::path canon = fs::canonical(joined, ec);
    if (ec || !lies_under(canon, canon_root)) return std::nullopt;
    return canon;
  }
  fs::path parent = joined.parent_path();
  if (fs::exists(parent, ec)) {
    fs::path canon_parent = fs::canonical(parent, ec);
    if (ec || !lies_under(canon_parent, canon_root)) return std::nullopt;
  }
  return joined;
}

std::string lossy(const fs::path& p) { return utils::utf8_lossy(p.native()); }

}  // namespace

std::string_view kind_json(WorkspaceFileChangeKind kind) {
  switch (kind) {
    case WorkspaceFileChangeKind::Create: return "create";
    case WorkspaceFileChangeKind::Edit: return "edit";
    case WorkspaceFileChangeKind::Delete: return "delete";
    case WorkspaceFileChangeKind::Rename: return "rename";
  }
  return "edit";
}

std::string_view kind_log(WorkspaceFileChangeKind kind) {
  switch (kind) {
    case WorkspaceFileChangeKind::Create: return "Create";
    case WorkspaceFileChangeKind::Edit: return "Edit";
    case WorkspaceFileChangeKind::Delete: return "Delete";
    case WorkspaceFileChangeKind::Rename: return "Rename";
  }
  return "Edit";
}

nlohmann::ordered_json to_json(const WorkspaceFileChangedPayload& p) {
  auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(); };
  nlohmann::ordered_json j;
  j["workspace_scope"] = opt(p.workspace_scope);
  j["workspace_root"] = p.workspace_root;
  j["relative_path"] = p.relative_path;
  j["absolute_path"] = p.absolute_path;
  j["kind"] = std::string(kind_json(p.kind));
  j["is_directory"] = p.is_directory;
  j["old_relative_path"] = opt(p.old_relative_path);
  j["old_absolute_path"] = opt(p.old_absolute_path);
  return j;
}

Result<WorkspaceFileChangedPayload> payload_from_json(const nlohmann::json& value) {
  return codec::decode<WorkspaceFileChangedPayload>(codec::from_json(value));
}

bool emit_workspace_file_changed_inner(app::AppHandle& handle, const WorkspaceFileChangedPayload& payload) {
  {
    EmitGuard& g = guard();
    std::lock_guard lock(g.mutex);
    const auto now = g.clock ? g.clock() : Clock::now();
    for (auto it = g.last.begin(); it != g.last.end();) {
      auto age = now > it->second ? now - it->second : Clock::duration::zero();
      if (age >= kRepeatWindow) it = g.last.erase(it);
      else ++it;
    }
    auto key = std::make_pair(payload.absolute_path, static_cast<int>(payload.kind));
    auto [it, inserted] = g.last.insert_or_assign(key, now);
    if (!inserted) return false;
  }
  try {
    app::emit_event(handle, WorkspaceFileChanged{payload});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[SPEC_249] failed to emit workspace_file_changed: %s\n", e.what());
  }
  return true;
}

void reset_emission_guard_for_tests() {
  std::lock_guard lock(guard().mutex);
  guard().last.clear();
}

void set_emission_clock_for_tests(EmissionClock clock) {
  std::lock_guard lock(guard().mutex);
  guard().clock = std::move(clock);
}

bool is_expected_non_fs_tool(std::string_view t) {
  return t == "shell_run" || t == "shell_run_interactive" || t == "shell_read" || t == "shell_send" ||
         t == "shell_stop" || t == "shell_list" || t == "preview_open" || t == "preview_close";
}

std::optional<WorkspaceFileChangedPayload> derive_thimraeditor_change(std::string_view tool,
                                                                      const nlohmann::json& params,
                                                                      const std::optional<std::string>& scope) {
  auto root = workspace_root_param(params);
  if (!root) return std::nullopt;
  auto rel = string_param(params, "relative_path");
  if (!rel) return std::nullopt;
  if (is_expected_non_fs_tool(tool)) return std::nullopt;
  WorkspaceFileChangedPayload p;
  p.workspace_scope = scope;
  p.workspace_root = *root;
  if (tool == "workspace_rename_file") {
    auto new_rel = string_param(params, "new_relative_path");
    if (!new_rel) return std::nullopt;
    auto new_abs = resolve_tool_path(*root, *new_rel);
    if (!new_abs) return std::nullopt;
    auto old_abs = resolve_tool_path(*root, *rel);
    if (!old_abs) return std::nullopt;
    p.kind = WorkspaceFileChangeKind::Rename;
    p.relative_path = *new_rel;
    p.absolute_path = lossy(*new_abs);
    p.is_directory = best_effort_is_dir(*new_abs);
    p.old_relative_path = *rel;
    p.old_absolute_path = lossy(*old_abs);
    return p;
  }
  if (tool == "workspace_create_file") {
    p.kind = WorkspaceFileChangeKind::Create;
  } else if (tool == "workspace_create_directory") {
    p.kind = WorkspaceFileChangeKind::Create;
    p.is_directory = true;
  } else if (tool == "workspace_write_file" || tool == "workspace_edit_file" || tool == "workspace_apply_edit") {
    p.kind = WorkspaceFileChangeKind::Edit;
  } else if (tool == "workspace_delete_file") {
    p.kind = WorkspaceFileChangeKind::Delete;
  } else {
    return std::nullopt;
  }
  auto abs = resolve_tool_path(*root, *rel);
  if (!abs) return std::nullopt;
  p.relative_path = *rel;
  p.absolute_path = lossy(*abs);
  return p;
}

std::optional<WorkspaceFileChangedPayload> derive_workspace_file_change(std::string_view plugin_id,
                                                                        std::string_view tool,
                                                                        const nlohmann::json& params,
                                                                        const std::optional<std::string>& scope) {
  if (plugin_id != "thimraeditor") return std::nullopt;
  return derive_thimraeditor_change(tool, params, scope);
}

namespace {

bool result_is_new(const nlohmann::json& result) {
  return result.is_object() && result.contains("is_new") && result["is_new"].is_boolean() &&
         result["is_new"].get<bool>();
}

std::vector<WorkspaceFileChangedPayload> editor_result_create_events(std::string_view tool,
                                                                     const nlohmann::json& params,
                                                                     const nlohmann::json& result,
                                                                     const std::optional<std::string>& scope) {
  std::vector<WorkspaceFileChangedPayload> out;
  auto root = workspace_root_param(params);
  if (!root) return out;
  if (result_is_new(result)) {
    if (auto derived = derive_thimraeditor_change(tool, params, scope)) {
      WorkspaceFileChangedPayload p;
      p.workspace_scope = scope;
      p.workspace_root = *root;
      p.relative_path = derived->relative_path;
      p.absolute_path = derived->absolute_path;
      p.kind = WorkspaceFileChangeKind::Create;
      out.push_back(std::move(p));
    }
  }
  if (result.is_object() && result.contains("created_parents") && result["created_parents"].is_array()) {
    std::string prefix = *root;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix.push_back('/');
    for (const auto& el : result["created_parents"]) {
      if (!el.is_string()) continue;
      const std::string abs = el.get<std::string>();
      WorkspaceFileChangedPayload p;
      p.workspace_scope = scope;
      p.workspace_root = *root;
      p.relative_path = abs.starts_with(prefix) ? abs.substr(prefix.size()) : abs;
      p.absolute_path = abs;
      p.kind = WorkspaceFileChangeKind::Create;
      p.is_directory = true;
      out.push_back(std::move(p));
    }
  }
  return out;
}

}  // namespace

std::vector<WorkspaceFileChangedPayload> derive_result_create_events(std::string_view plugin_id,
                                                                     std::string_view tool,
                                                                     const nlohmann::json& params,
                                                                     const nlohmann::json& result,
                                                                     const std::optional<std::string>& scope) {
  if (plugin_id != "thimraeditor") return {};
  return editor_result_create_events(tool, params, result, scope);
}

ToolFileChanges editor_tool_file_changes(std::string_view tool, const nlohmann::json& params,
                                         const nlohmann::json& result, const std::optional<std::string>& scope) {
  ToolFileChanges out;
  out.created = editor_result_create_events(tool, params, result, scope);
  auto own = derive_thimraeditor_change(tool, params, scope);
  out.change_expected = !own && !is_expected_non_fs_tool(tool);
  if (own && !(result_is_new(result) && own->kind == WorkspaceFileChangeKind::Edit)) out.changed = std::move(own);
  return out;
}

void emit_tool_file_changes(app::AppHandle& handle, std::string_view plugin_id, std::string_view tool,
                            const ToolFileChanges& changes) {
  for (const auto& p : changes.created) {
    spdlog::info("[SPEC_506-F] create event: path={} is_directory={}", p.absolute_path, p.is_directory);
    emit_workspace_file_changed_inner(handle, p);
  }
  if (const auto& p = changes.changed) {
    spdlog::info("[SPEC_282] workspace_file_changed emitted: kind={} path={} is_directory={}", kind_log(p->kind),
                 p->absolute_path, p->is_directory);
    emit_workspace_file_changed_inner(handle, *p);
  } else if (changes.change_expected) {
    spdlog::warn("[SPEC_282] no workspace_file_changed payload derived for {} tool: {}", plugin_id, tool);
  }
}

}  // namespace quillmere::workspace_v1

namespace quillmere::codec {

namespace {
Status kind_from_text(const std::string& s, workspace_v1::WorkspaceFileChangeKind& out) {
  using K = workspace_v1::WorkspaceFileChangeKind;
  if (s == "create") out = K::Create;
  else if (s == "edit") out = K::Edit;
  else if (s == "delete") out = K::Delete;
  else if (s == "rename") out = K::Rename;
  else return fail(fmt::format("unknown variant `{}`, expected one of `create`, `edit`, `delete`, `rename`", s));
  return {};
}
}  // namespace

Status Codec<workspace_v1::WorkspaceFileChangeKind>::read(TextReader& r, workspace_v1::WorkspaceFileChangeKind& out) {
  std::string s;
  if (auto st = r.read_string(s, "variant identifier"); !st) return st;
  if (auto st = kind_from_text(s, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<workspace_v1::WorkspaceFileChangeKind>::from_value(const Value& v, workspace_v1::WorkspaceFileChangeKind& out,
                                                                 const ValueSource&) {
  if (!v.is_string()) return fail(invalid_type(describe(v), "variant identifier"));
  return kind_from_text(v.as_string(), out);
}

}  // namespace quillmere::codec
