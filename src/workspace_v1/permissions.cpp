/*
 * Reads and changes the per-agent permission entries of one workspace folder. The per-agent update
 * runs on update_permissions_file, the read-modify-write path, while write_permissions_file
 * replaces the contents without reading them first. The look-ups load the file afresh on each call
 * and fall back to defaults when it gives nothing. The rule helpers edit an entry in memory only,
 * so a rule change reaches the file when they run inside an update's callback.
 */
#include "workspace_v1/permissions.h"

#include "workspace_v1/json_files.h"
#include "workspace_v1/members.h"

namespace quillmere::workspace_v1 {

Result<std::optional<PermissionFile>> load_permissions_file(const fs::path& folder) {
  return load_json<PermissionFile>(permissions_marker_path(folder));
}

PermissionFile read_permissions_file(const fs::path& folder) {
  auto loaded = load_permissions_file(folder);
  // The outer result carries a read error and the inner optional a missing file; both end as the
  // empty file here.
  if (!loaded || !*loaded) return PermissionFile{};
  return std::move(**loaded);
}

Status write_permissions_file(const fs::path& folder, const PermissionFile& file) {
  return write_json(permissions_marker_path(folder), file);
}

Status update_permissions_file(const fs::path& folder, const std::function<bool(PermissionFile&)>& change) {
  auto written = update_json(permissions_marker_path(folder), PermissionFile{}, change);
  if (!written) return fail(written.error());
  return {};
}

Status update_agent_permission_entry_v1(const fs::path& folder, std::string_view agentname,
                                        const std::function<void(PermissionEntry&)>& change) {
  return update_permissions_file(folder, [&](PermissionFile& f) {
    // operator[] inserts an empty entry for an agent not yet listed, and returning true writes the
    // file even when `change` altered nothing.
    change(f.entries[std::string(agentname)]);
    return true;
  });
}

std::string lookup_agent_file_access_v1(const fs::path& folder, std::string_view agentname) {
  if (lookup_member_access_in_folder(folder, agentname) == MemberAccess::Read) return "read_only";
  auto file = read_permissions_file(folder);
  auto it = file.entries.find(std::string(agentname));
  if (it != file.entries.end() && it->second.file_access) return *it->second.file_access;
  return std::string("read_write");
}

std::optional<bool> lookup_agent_auto_approve_v1(const fs::path& folder, std::string_view agentname) {
  auto file = read_permissions_file(folder);
  auto it = file.entries.find(std::string(agentname));
  if (it == file.entries.end()) return std::nullopt;
  // None means either no entry at all or an entry whose flag is not set.
  return it->second.auto_approve;
}

std::vector<PermissionRuleEntry> lookup_agent_permission_rules_v1(const fs::path& folder,
                                                                  std::string_view agentname) {
  auto file = read_permissions_file(folder);
  auto it = file.entries.find(std::string(agentname));
  if (it == file.entries.end()) return {};
  return it->second.tool_rules;
}

// A known pattern keeps its place in the list and only its action changes; a new pattern goes to
// the end.
void set_permission_rule(PermissionEntry& entry, std::string_view pattern, std::string_view action) {
  for (auto& r : entry.tool_rules) {
    if (r.pattern == pattern) {
      r.action = std::string(action);
      return;
    }
  }
  entry.tool_rules.push_back({std::string(pattern), std::string(action)});
}

void delete_permission_rule(PermissionEntry& entry, std::string_view pattern) {
  std::erase_if(entry.tool_rules, [&](const PermissionRuleEntry& r) { return r.pattern == pattern; });
}

}  // namespace quillmere::workspace_v1
