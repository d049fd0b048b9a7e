#include "workspace_v1/lifecycle.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "fsio/tree_ops.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/home_rules.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1 {

namespace {

// Checks that `folder` may be removed whole as the workspace `id`: an absolute real directory,
// not a link (also when written with a trailing separator), no instance data and no Home
// workspace in it (also through links above it), carrying that workspace's marker. Gives the
// folder to remove, or why it may not be removed.
Result<fs::path> check_removable(const layout::DataDir& data, const std::string& folder_text, std::string_view id) {
  const fs::path folder(folder_text);
  if (!folder.is_absolute()) return fail(fmt::format("refusing to delete '{}': not an absolute path", folder_text));
  // The folder as written without trailing separators or "." parts, so that a link is seen as one.
  fs::path own;
  for (const auto& part : path_components(folder)) {
    if (part == "..") return fail(fmt::format("refusing to delete '{}': the path goes up with '..'", folder_text));
    own /= part;
  }
  // As written here; the real folder is checked with its links resolved below.
  if (path_touches_instance_data_lexical(data, folder_text))
    return fail(fmt::format("refusing to delete '{}': it is or contains the Quillmere instance-data folder", folder_text));
  // The Home workspace can never be deleted, so neither can a folder that holds it.
  auto home = find_home_entry(data);
  if (home && path_starts_with(fs::path(home->last_known_path), folder))
    return fail(fmt::format("refusing to delete '{}': it holds the Home workspace", folder_text));
  std::error_code ec;
  auto st = fs::symlink_status(own, ec);
  if (st.type() == fs::file_type::not_found) return fail(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  if (fs::is_symlink(st)) return fail(fmt::format("refusing to delete '{}': it is a symbolic link", folder_text));
  if (!fs::is_directory(st)) return fail(fmt::format("refusing to delete '{}': not a folder", folder_text));
  // What would really be removed, with links above the folder resolved.
  const fs::path real = fs::canonical(own, ec);
  if (ec) return fail(os_error_text(ec));
  if (path_touches_instance_data(data, real.string()))
    return fail(fmt::format("refusing to delete '{}': it is or contains the Quillmere instance-data folder", folder_text));
  if (home && path_starts_with(fs::weakly_canonical(fs::path(home->last_known_path), ec), real))
    return fail(fmt::format("refusing to delete '{}': it holds the Home workspace", folder_text));
  auto marker_dir = fs::symlink_status(quillmere_marker_dir(own), ec);
  auto marker = fs::is_directory(marker_dir) ? read_marker_sync(own) : std::nullopt;
  if (!marker || marker->workspace_id != id)
    return fail(fmt::format("refusing to delete '{}': it does not carry the marker of workspace {}", folder_text, id));
  return own;
}

// The file module's removal, its system error worded as the workspace messages quote it.
Status remove_tree(const fs::path& folder) {
  if (auto st = fsio::remove_tree(folder); !st) return fail(with_os_error_code(st.error()));
  return {};
}

// Clears the parent link in a child's marker; a child without a readable marker is passed over.
Status detach_marker(const fs::path& folder) {
  auto marker = read_marker_sync(folder);
  if (!marker) return {};
  marker->parent_workspace_id.reset();
  return write_marker(folder, *marker);
}

}  // namespace

Result<WorkspaceMarker> create_workspace_sync(std::string_view folder_text, const std::optional<std::string>& name,
                                              const std::optional<std::string>& workspace_type,
                                              const std::optional<std::string>& parent_workspace_id,
                                              bool adopt_existing) {
  const fs::path folder{std::string(folder_text)};
  // Every check comes before the first change: a refused call leaves the disk as it was.
  if (!folder.is_absolute())
    return fail(fmt::format("Cannot create a workspace at {}: the folder must be an absolute path.", folder_text));
  std::error_code ec;
  const bool folder_exists = fs::exists(folder, ec);
  if (folder_exists && !fs::is_directory(folder, ec)) return fail(fmt::format("Not a folder: {}", folder_text));
  auto data = layout::DataDir::find();
  if (data && path_touches_instance_data(*data, folder_text))
    return fail(fmt::format(
        "Cannot create a workspace at {}: it is or contains the Quillmere instance-data folder. Pick another location.",
        folder_text));
  std::vector<RecentWorkspaceEntry> registered;
  if (data) {
    // A registry that exists but cannot be read (sealed while the vault is locked, or damaged)
    // could neither be checked nor take the new entry: refuse before anything is written.
    auto entries = load_recent(*data);
    if (!entries) return fail(fmt::format("Cannot register a workspace now: {}", entries.error()));
    if (registry_path_collision(*entries, folder))
      return fail("This folder is already registered as a workspace in your instance.");
    registered = std::move(*entries);
  }
  if (folder_exists && fs::exists(quillmere_marker_dir(folder), ec)) {
    auto existing = read_marker_sync(folder);
    if (!existing) return fail("Workspace marker exists but is unreadable.");
    if (adopt_existing) return *existing;
    std::string what;
    if (existing->type == kTypeHome) {
      what = "the Home workspace";
    } else {
      std::string label = existing->name ? std::string(utils::trim_whitespace(*existing->name)) : std::string();
      if (label.empty()) label = folder_label(folder);
      if (label.empty()) label = std::string(folder_text);
      what = fmt::format("the workspace \"{}\"", label);
    }
    return fail(fmt::format("This folder already hosts {}. Pick another folder name or location.", what));
  }
  const std::string type = workspace_type.value_or(std::string(kTypeGeneric));
  if (type == kTypeHome) {
    if (auto st = ensure_home_creation_allowed(parent_workspace_id); !st) return fail(st.error());
  }
  // The parent must be a workspace the instance knows; without a registry, the id's form is all
  // that can be checked.
  if (parent_workspace_id) {
    const std::string& parent = *parent_workspace_id;
    if (data && !find_entry(registered, parent))
      return fail(fmt::format("Unknown parent workspace '{}': no registered workspace has this id.", parent));
    if (!data && !is_workspace_id_form(parent))
      return fail(fmt::format(
          "Invalid parent workspace id '{}': expected a workspace id such as 0b7e7c1e-4a4a-4b4b-8c8c-000000000001.", parent));
  }
  // Workspace folders are the user's own files, outside the data directory: plain mode.
  if (!folder_exists) {
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create workspace folder: {}", os_error_text(ec)));
  }
  fs::create_directories(quillmere_marker_dir(folder), ec);
  if (ec) return fail(fmt::format("create .quillmere dir: {}", os_error_text(ec)));
  fs::create_directories(identity_dir_path(folder), ec);
  if (ec) return fail(fmt::format("create IDENTITY dir: {}", os_error_text(ec)));
  auto marker = new_marker(folder, name, workspace_type, parent_workspace_id);
  if (!marker) return fail(marker.error());
  if (auto st = write_marker(folder, *marker); !st) return fail(st.error());
  if (auto st = write_json(members_file_path(folder), MembersFile{1, {}}); !st) return fail(st.error());
  if (auto st = write_document_atomically(identity_dir_path(folder) / "ENTITY_PROFILE.md", ""); !st)
    return fail(fmt::format("write ENTITY_PROFILE.md: {}", st.error()));
  if (auto st = write_document_atomically(identity_dir_path(folder) / "ENTITY_PROFILE.json", "{}"); !st)
    return fail(fmt::format("write ENTITY_PROFILE.json: {}", st.error()));
  if (data) {
    // The workspace exists only once it is registered, so a failed registration is reported.
    if (auto st = touch_recent(*data, *marker, folder_text); !st)
      return fail(fmt::format("The workspace folder was prepared but could not be registered: {}", st.error()));
    (void)rebuild_agent_index(*data);
  }
  return marker;
}

Status delete_workspace(std::string_view workspace_id, bool cascade) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto entries = read_recent(*data);
  const RecentWorkspaceEntry* found = find_entry(entries, workspace_id);
  if (!found) return fail(fmt::format("Workspace not found: {}", workspace_id));
  const RecentWorkspaceEntry entry = *found;
  if (auto st = home_fundamental_refusal(entry.type); !st) return st;
  // Nothing is touched unless the registered folder is really this workspace's folder.
  auto removable = check_removable(*data, entry.last_known_path, workspace_id);
  if (!removable) return fail(fmt::format("delete folder: {}", removable.error()));
  const fs::path root(entry.last_known_path);

  std::vector<std::string> kept;
  for (const auto& child : entries) {
    if (!child.parent_workspace_id || *child.parent_workspace_id != workspace_id) continue;
    const fs::path child_folder(child.last_known_path);
    if (path_starts_with(child_folder, root)) {
      (void)remove_from_registry(*data, child.workspace_id);
      continue;
    }
    if (cascade) {
      auto child_removable = check_removable(*data, child.last_known_path, child.workspace_id);
      Status removed = child_removable ? remove_tree(*child_removable) : fail(child_removable.error());
      if (removed) {
        (void)remove_from_registry(*data, child.workspace_id);
        continue;
      }
      kept.push_back(fmt::format("{} ({})", child.last_known_path, removed.error()));
    }
    if (auto st = detach_marker(child_folder); !st) return st;
  }
  if (auto st = remove_tree(*removable); !st) return fail(fmt::format("delete folder: {}", st.error()));
  (void)remove_from_registry(*data, workspace_id);
  (void)rebuild_agent_index(*data);
  if (!kept.empty()) {
    std::string list;
    for (const auto& k : kept) list += (list.empty() ? "" : "; ") + k;
    return fail(fmt::format("The workspace was deleted, but these child workspace folders were kept: {}", list));
  }
  return {};
}

Status orphanize_children(const layout::DataDir& data, std::string_view workspace_id) {
  for (const auto& e : read_recent(data)) {
    if (!e.parent_workspace_id || *e.parent_workspace_id != workspace_id) continue;
    if (auto st = detach_marker(fs::path(e.last_known_path)); !st) return st;
  }
  return {};
}

Status dissolve_workspace(std::string_view workspace_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto entries = read_recent(*data);
  const RecentWorkspaceEntry* entry = find_entry(entries, workspace_id);
  if (!entry) return fail(fmt::format("Workspace not found: {}", workspace_id));
  if (auto st = home_fundamental_refusal(entry->type); !st) return st;
  const fs::path folder(entry->last_known_path);
  const fs::path marker_dir = quillmere_marker_dir(folder);
  std::error_code ec;
  const auto marker_st = fs::symlink_status(marker_dir, ec);
  if (fs::exists(marker_st)) {
    // A marker directory whose marker names another workspace belongs to that workspace (the
    // registered path is stale): its members, identity documents and picture are not ours.
    if (fs::is_directory(marker_st)) {
      if (auto there = read_marker_sync(folder); there && there->workspace_id != workspace_id)
        return fail(fmt::format("remove .quillmere/: it holds the marker of another workspace ({})",
                                there->workspace_id));
    }
    if (auto st = remove_tree(marker_dir); !st) return fail(fmt::format("remove .quillmere/: {}", st.error()));
  }
  if (auto st = orphanize_children(*data, workspace_id); !st) return st;
  (void)remove_from_registry(*data, workspace_id);
  (void)rebuild_agent_index(*data);
  return {};
}

Status validate_type_change(std::string_view current_type, std::string_view new_type) {
  if (current_type == kTypeHome || new_type == kTypeHome) return fail(tr("errors.workspace.home_type_fixed"));
  return {};
}

Result<WorkspaceMarker> v1_rename_workspace(std::string_view workspace_id, std::string_view new_name) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto found = read_marker_by_id(*data, workspace_id);
  if (!found) return fail(found.error());
  auto& [folder, marker] = *found;
  std::string_view trimmed = utils::trim_whitespace(new_name);
  if (trimmed.empty()) return fail(tr("errors.auth.workspace_name_empty"));
  marker.name = std::string(trimmed);
  if (auto st = persist_marker(*data, folder, marker); !st) return fail(st.error());
  return marker;
}

Result<WorkspaceMarker> v1_set_workspace_type(std::string_view workspace_id, std::string_view new_type) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto found = read_marker_by_id(*data, workspace_id);
  if (!found) return fail(found.error());
  auto& [folder, marker] = *found;
  std::string_view trimmed = utils::trim_whitespace(new_type);
  if (trimmed.empty()) return fail(tr("errors.auth.workspace_type_empty"));
  if (auto st = validate_type_change(marker.type, trimmed); !st) return fail(st.error());
  marker.type = std::string(trimmed);
  marker.template_ = std::string(trimmed);
  if (auto st = persist_marker(*data, folder, marker); !st) return fail(st.error());
  return marker;
}

}  // namespace quillmere::workspace_v1
