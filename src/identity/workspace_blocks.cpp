/*
 * Produces the workspace parts of an agent's prompt: profile, parent chain, file permissions, list
 * of reachable workspaces and job description. The data comes from files inside each workspace
 * folder and from the list of recent workspaces, which links ids to paths and parents. Problems
 * with a profile, a name or a job description do not surface as errors; the functions return empty
 * text or fall back to an id, a path or a given name. Nothing is cached, so each call reads the
 * current state.
 */
#include "identity/workspace_blocks.h"

#include <algorithm>
#include <set>

#include "layout/data_folders.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/permissions.h"
#include "workspace_v1/registry.h"

namespace quillmere::identity {

namespace {

constexpr std::size_t kMaxHierarchyDepth = 10;

std::optional<std::string> marker_name(const fs::path& folder) {
  auto marker = workspace_v1::read_marker_sync(folder);
  if (!marker || !marker->name) return std::nullopt;
  return marker->name;
}

// An unknown value is shown as it stands, so a new access level still appears in the prompt.
std::string access_label(const std::string& value) {
  if (value == "read_only") return "Read Only";
  if (value == "read_write") return "Read & Write";
  if (value == "full") return "Full (including delete)";
  return value;
}

}  // namespace

// Invalid UTF-8 counts as no profile, unlike the job description, where bad bytes are replaced.
std::string load_entity_profile_block_v1(const fs::path& folder) {
  auto bytes = fsio::read_file(workspace_v1::quillmere_marker_dir(folder) / "IDENTITY" / "ENTITY_PROFILE.md");
  if (!bytes || !utils::is_valid_utf8(*bytes)) return {};
  const std::string_view text = utils::trim_whitespace(*bytes);
  if (text.empty()) return {};
  return "## ENTITY_PROFILE\n" + std::string(text);
}

std::string load_workspace_entity_profile_for_prompt_v1(const fs::path& folder, std::string_view fallback_name) {
  std::string out = "Workspace name: " + marker_name(folder).value_or(std::string(fallback_name));
  const std::string profile = load_entity_profile_block_v1(folder);
  if (!utils::trim_whitespace(profile).empty()) out += "\n\n" + profile;
  return out;
}

// Follows parent links upwards and returns the ancestors, nearest first, without the starting
// workspace. If c lies in b and b in a, the call for c gives b, then a.
std::vector<HierarchyLink> build_hierarchy_chain_v1(const layout::DataDir& data, std::string_view workspace_id) {
  const auto recent = workspace_v1::read_recent(data);
  std::vector<HierarchyLink> out;
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> stack{std::string(workspace_id)};
  std::size_t depth = 0;
  while (!stack.empty()) {
    const std::string id = std::move(stack.back());
    stack.pop_back();
    // Ends a loop of parents quietly: with a and b as each other's parent, the walk from a returns
    // only b.
    if (!seen.insert(id).second) continue;
    // The starting workspace counts towards the cap of 10, so at most nine ancestors are returned.
    if (depth >= kMaxHierarchyDepth) {
      utils::log_warn("quillmere_engine::identity", "workspace hierarchy walk hit depth cap at workspace \"{}\"; stopping", id);
      return out;
    }
    ++depth;
    const auto* entry = workspace_v1::find_entry(recent, id);
    // An ancestor that is not in the list ends the walk, and what was gathered so far is kept.
    if (!entry) return out;
    if (entry->parent_workspace_id) stack.push_back(*entry->parent_workspace_id);
    if (id != workspace_id) {
      const fs::path folder(entry->last_known_path);
      out.push_back({id, marker_name(folder).value_or(id), load_entity_profile_block_v1(folder)});
    }
  }
  return out;
}

std::string build_permissions_section_v1(const fs::path& folder, std::string_view agent) {
  const auto file = workspace_v1::read_permissions_file(folder);
  // Applies both when the agent has no entry and when its entry sets no file access.
  std::string value = "read_write";
  if (auto it = file.entries.find(std::string(agent)); it != file.entries.end() && it->second.file_access)
    value = *it->second.file_access;
  std::vector<std::string> lines{"Your file access: " + access_label(value)};
  // An agent with full access gets no advice on refusals, since there is no higher level to ask
  // for.
  if (value != "full")
    lines.push_back(
        "If an operation is refused, report it to the user and name what would fix it: the user adjusts this agent's "
        "access in the workspace settings (read-only, read & write, or full). Attempt the operation before assuming "
        "it is impossible \xE2\x80\x94 the tool's own refusal is the honest proof.");
  std::vector<std::string> members;
  for (const auto& [name, entry] : file.entries) {
    if (name == agent) continue;
    members.push_back("- " + name + ": " +
                      (entry.file_access ? "file_access=" + *entry.file_access : std::string("no special permissions")));
  }
  if (!members.empty()) {
    lines.push_back("");
    lines.push_back("Other members:");
    lines.insert(lines.end(), members.begin(), members.end());
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string collect_accessible_workspaces_md(const layout::DataDir& data, std::string_view agent,
                                             std::optional<std::string_view> active_workspace_id) {
  const auto folders = workspace_v1::list_agent_member_paths_sync(data, agent);
  if (folders.empty()) return {};
  const auto recent = workspace_v1::read_recent(data);
  std::string out =
      "You can read and work in ALL of these workspaces in this chat \xE2\x80\x94 \n"
      "pass their path as `workspace_root` to the workspace tools (no bind needed):";
  for (const std::string& folder : folders) {
    // The path must match the recorded one character for character. A folder without a match is
    // still listed, with its path as its name.
    const auto it = std::find_if(recent.begin(), recent.end(), [&](const auto& e) { return e.last_known_path == folder; });
    std::string id;
    std::string name = folder;
    if (it != recent.end()) {
      id = it->workspace_id;
      name = marker_name(fs::path(folder)).value_or(id);
    }
    // The check for a found entry matters: an unlisted folder has an empty id, which an empty
    // active id would otherwise match.
    const bool active = active_workspace_id && it != recent.end() && *active_workspace_id == id;
    out += "\n- " + name + (active ? " (ACTIVE \xE2\x80\x94 this chat's working context)" : "") + ": `" + folder + "`";
  }
  return out;
}

WorkspaceFicheText load_workspace_fiche_for_agent(const fs::path& folder, std::string_view agent) {
  const fs::path marker_dir = workspace_v1::quillmere_marker_dir(folder);
  // The user's job description has its own folder, so the name "user" never leads to agents/user.
  const fs::path path = agent == "user" ? marker_dir / "user" / "JOBDESCRIPTION.md"
                                        : marker_dir / "agents" / std::string(agent) / "JOBDESCRIPTION.md";
  auto bytes = crypto::read_or_default_encrypted_file(path, "");
  if (!bytes) return {"JOB_DESCRIPTION", {}};
  // The copy has to be made within this expression, because the trimmed view points into the
  // temporary decoded string.
  return {"JOB_DESCRIPTION", std::string(utils::trim_whitespace(utils::utf8_lossy(*bytes)))};
}

}  // namespace quillmere::identity
