/*
 * Keeps the agents of each workspace in its members file and carries changes along the workspace
 * tree. Every change passes a small function to update_members_file, which runs it on the loaded
 * records and writes the file only when it returns true. The commands find the folder by workspace
 * id, change that folder first, and then follow the registry's parent links, upwards for an
 * addition and downwards for a removal. The agent index is rebuilt after the files are written,
 * and its result is ignored because the members files already hold the change.
 */
#include "workspace_v1/members.h"

#include <set>

#include <fmt/format.h>

#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"
#include "utils/utf8.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1 {

Result<std::optional<MembersFile>> load_members(const fs::path& folder) {
  return load_json<MembersFile>(members_file_path(folder));
}

std::optional<MembersFile> read_members(const fs::path& folder) {
  auto loaded = load_members(folder);
  // A failed load and a missing file look the same from here on; callers that must tell them apart
  // use load_members.
  if (!loaded || !*loaded) return std::nullopt;
  return std::move(**loaded);
}

std::optional<MemberAccess> lookup_member_access_in_folder(const fs::path& folder, std::string_view agentname) {
  auto members = read_members(folder);
  if (!members) return std::nullopt;
  for (const auto& m : members->members)
    if (m.agentname == agentname) return m.access;
  return std::nullopt;
}

std::string read_agent_display_name_v1(const layout::DataDir& data, std::string_view agentname) {
  const std::string name(agentname);
  // The name becomes one directory in the path below. A reference such as team/agent-x holds a
  // slash, so it is shown as it stands.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return name;
  auto bytes = fsio::read_file(utils::agent_config_path(data, name));
  if (!bytes || !utils::is_valid_utf8(*bytes)) return name;
  // With exceptions switched off, bad JSON comes back as a discarded value, and the plain name is
  // returned.
  auto json = nlohmann::json::parse(*bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return name;
  auto it = json.find("display_name");
  if (it == json.end() || !it->is_string() || it->get<std::string>().empty()) return name;
  return it->get<std::string>();
}

Status check_member_reference(std::string_view agentname) {
  if (utils::is_valid_agent_reference(agentname)) return {};
  return fail(fmt::format("Invalid agent reference '{}'. Expected a name such as team/agent-x.", agentname));
}

Result<std::optional<std::string>> read_jobdesc_label(const fs::path& folder, std::string_view agentname) {
  // The reference becomes directories below the marker directory, so it is checked before the path
  // is built.
  if (auto st = check_member_reference(agentname); !st) return fail(st.error());
  const fs::path meta = quillmere_marker_dir(folder) / "agents" / std::string(agentname) / "JOBDESCRIPTION.meta.json";
  std::error_code ec;
  // An error during this test also gives false, so it reads as "no label". Once the file is seen,
  // a failed read or bad JSON is an error, while a label that is absent or not a string is still
  // none.
  if (!fs::exists(meta, ec)) return std::optional<std::string>{};
  auto bytes = crypto::read_encrypted_file(meta);
  if (!bytes) return fail(bytes.error());
  auto json = nlohmann::json::parse(utils::utf8_lossy(*bytes), nullptr, false);
  if (json.is_discarded()) return fail(fmt::format("Failed to parse {}", meta.string()));
  if (json.is_object()) {
    auto it = json.find("label");
    if (it != json.end() && it->is_string()) return std::optional<std::string>(it->get<std::string>());
  }
  return std::optional<std::string>{};
}

Result<bool> update_members_file(const fs::path& folder, const std::function<Result<bool>(MembersFile&)>& change) {
  return update_json(members_file_path(folder), MembersFile{1, {}}, change);
}

namespace {

bool has_member(const MembersFile& f, std::string_view name) {
  for (const auto& m : f.members)
    if (m.agentname == name) return true;
  return false;
}

// The change that gives the agent a record with `level` unless it already has one.
auto add_member(std::string_view name, MemberAccess level) {
  // The name is copied into the closure so that it does not depend on the caller's text. An
  // existing record is left as it is: an agent with "read" that is added again with "read_write"
  // keeps "read", and false means no write.
  return [name = std::string(name), level](MembersFile& f) -> Result<bool> {
    if (has_member(f, name)) return false;
    f.members.push_back({name, level});
    return true;
  };
}

}  // namespace

Status v1_add_workspace_member(std::string_view workspace_id, std::string_view agentname,
                               const std::optional<std::string>& access_text) {
  if (auto st = check_member_reference(agentname); !st) return st;
  MemberAccess access = MemberAccess::ReadWrite;
  if (access_text) {
    auto parsed = parse_member_access(*access_text);
    if (!parsed) return fail(parsed.error());
    access = *parsed;
  }
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto folder = resolve_workspace_folder(*data, workspace_id);
  if (!folder) return fail(folder.error());
  // The workspace itself comes first, so an unreadable members file here stops the command before
  // an ancestor is changed.
  auto added = update_members_file(*folder, add_member(agentname, access));
  if (!added) return fail(added.error());
  bool any = *added;

  // Ancestors, through the registry's parent links; a visited set ends a loop of links.
  auto entries = read_recent(*data);
  // The starting id counts as visited. If A has parent B and B has parent A, the walk updates B,
  // then meets A again and stops.
  std::set<std::string> visited{std::string(workspace_id)};
  const RecentWorkspaceEntry* current = find_entry(entries, workspace_id);
  while (current && current->parent_workspace_id) {
    const std::string& parent_id = *current->parent_workspace_id;
    if (!visited.insert(parent_id).second) break;
    const RecentWorkspaceEntry* parent = find_entry(entries, parent_id);
    // A parent that is not in the registry has no known folder, so the walk ends there without an
    // error.
    if (!parent) break;
    auto up = update_members_file(fs::path(parent->last_known_path), add_member(agentname, MemberAccess::ReadWrite));
    // Records written so far stay when a higher level fails. Repeating the command passes over
    // them, because add_member finds them, and goes on to the level that failed.
    if (!up) return fail(up.error());
    any = any || *up;
    current = parent;
  }
  if (any) (void)rebuild_agent_index(*data);
  return {};
}

Result<nlohmann::json> v1_list_workspace_members(std::string_view workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto folder = resolve_workspace_folder(*data, workspace_id);
  if (!folder) return fail(folder.error());
  nlohmann::json out = nlohmann::json::array();
  auto members = read_members(*folder);
  // A missing or unreadable members file gives an empty array, not an error.
  if (!members) return out;
  for (const auto& m : members->members) {
    nlohmann::json row;
    row["agentname"] = m.agentname;
    row["display_name"] = read_agent_display_name_v1(*data, m.agentname);
    auto label = read_jobdesc_label(*folder, m.agentname);
    // A label that is absent and one that cannot be read both become null, so one damaged job
    // description does not spoil the whole list.
    row["label"] = label && *label ? nlohmann::json(**label) : nlohmann::json();
    row["access"] = std::string(as_str(m.access));
    out.push_back(std::move(row));
  }
  return out;
}

Status v1_remove_workspace_member(std::string_view workspace_id, std::string_view agentname) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto folder = resolve_workspace_folder(*data, workspace_id);
  if (!folder) return fail(folder.error());
  // Returns true even if the agent had no record, so removing a non-member succeeds and still
  // writes the file.
  auto drop = [&](MembersFile& f) -> Result<bool> {
    std::erase_if(f.members, [&](const MemberRecord& m) { return m.agentname == agentname; });
    return true;
  };
  if (auto st = update_members_file(*folder, drop); !st) return fail(st.error());

  // Descendants, collected with a stack and a set of expanded ids.
  auto entries = read_recent(*data);
  // If A has children B and C, and B has child D, the stack yields B, C, D. In a loop the starting
  // id can be listed too; the second pass over its file then finds no record and writes nothing.
  std::vector<std::string> descendants;
  std::set<std::string> expanded;
  std::vector<std::string> stack{std::string(workspace_id)};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // An id reached twice is expanded once, which is what ends a loop of parent links.
    if (!expanded.insert(id).second) continue;
    for (const auto& e : entries) {
      if (e.parent_workspace_id && *e.parent_workspace_id == id) {
        descendants.push_back(e.workspace_id);
        stack.push_back(e.workspace_id);
      }
    }
  }
  for (const auto& id : descendants) {
    auto child = resolve_workspace_folder(*data, id);
    // A descendant whose folder cannot be resolved is passed over, so that it does not block
    // removal from the others.
    if (!child) continue;
    // An unreadable members file grants nothing, so leaving it alone keeps the agent out.
    (void)update_members_file(*child, [&](MembersFile& f) -> Result<bool> {
      // Descendants without the agent are not rewritten.
      if (!has_member(f, agentname)) return false;
      std::erase_if(f.members, [&](const MemberRecord& m) { return m.agentname == agentname; });
      return true;
    });
  }
  (void)rebuild_agent_index(*data);
  return {};
}

Status v1_set_workspace_member_access(std::string_view workspace_id, std::string_view agentname,
                                      std::string_view access_text) {
  auto access = parse_member_access(access_text);
  if (!access) return fail(access.error());
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto folder = resolve_workspace_folder(*data, workspace_id);
  if (!folder) return fail(folder.error());
  auto st = update_members_file(*folder, [&](MembersFile& f) -> Result<bool> {
    for (auto& m : f.members) {
      if (m.agentname == agentname) {
        m.access = *access;
        return true;
      }
    }
    // A missing members file starts out empty, so it ends here as well, and failing keeps the
    // empty file from being written.
    return fail(fmt::format("Agent '{}' is not a member of this workspace.", agentname));
  });
  if (!st) return fail(st.error());
  return {};
}

Result<bool> add_member_to_workspace_by_type_sync(const layout::DataDir& data, std::string_view workspace_type,
                                                  std::string_view agentname) {
  auto entries = read_recent(data);
  // Points into entries, which must therefore stay alive and unchanged until the path has been
  // used.
  const RecentWorkspaceEntry* target = nullptr;
  for (const auto& e : entries) {
    // The first registry entry with exactly this type wins; later ones of the same type are not
    // considered.
    if (e.type && *e.type == workspace_type) {
      target = &e;
      break;
    }
  }
  if (!target) return fail(fmt::format("No {} workspace is registered yet.", workspace_type));
  auto added = update_members_file(fs::path(target->last_known_path), add_member(agentname, MemberAccess::ReadWrite));
  if (!added) return fail(added.error());
  if (*added) (void)rebuild_agent_index(data);
  return *added;
}

}  // namespace quillmere::workspace_v1
