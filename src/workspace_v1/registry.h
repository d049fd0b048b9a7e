// The workspace registry <data>/recent_workspaces.json: every workspace the instance knows, in
// order of first registration, with the folder where it was last seen; and the look-ups that
// turn a workspace id into its folder and marker.
//
// Readers never fail: a registry that is missing, sealed while the vault is locked, or damaged
// reads as no entries. Writers start from the stored list and refuse (with an error) when the
// file exists but could not be read, so an unreadable registry is never replaced by a shorter
// list. Read-modify-write updates of the file run one at a time within the process.
//
// Matching rule of every look-up by id: the first entry, in file order, whose workspace_id is
// exactly the id. Folder comparisons are component-wise (paths.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

inline constexpr std::string_view kRegistryDefault = R"({"version":1,"entries":[]})";

// The entries; none on any failure.
std::vector<RecentWorkspaceEntry> read_recent(const layout::DataDir& data);
// The entries, or why an existing registry could not be read.
Result<std::vector<RecentWorkspaceEntry>> load_recent(const layout::DataDir& data);
// Writes the whole list with version 1.
Status write_recent(const layout::DataDir& data, const std::vector<RecentWorkspaceEntry>& entries);

// Inserts or refreshes the marker's entry (path, name, type, parent, last_accessed = now).
Status touch_recent(const layout::DataDir& data, const WorkspaceMarker& marker, std::string_view folder_text);
// Drops every entry with the id.
Status remove_from_registry(const layout::DataDir& data, std::string_view workspace_id);
// Moves an entry; true when it changed. The Home entry refuses ("errors.workspace.home_path_immutable").
Result<bool> update_workspace_last_known_path(const layout::DataDir& data, std::string_view workspace_id,
                                              std::string_view new_path);

const RecentWorkspaceEntry* find_entry(const std::vector<RecentWorkspaceEntry>& entries, std::string_view id);
bool registry_path_collision(const std::vector<RecentWorkspaceEntry>& entries, const fs::path& folder);
bool is_registered_workspace_path(const layout::DataDir& data, const fs::path& path);
std::optional<RecentWorkspaceEntry> find_home_entry(const layout::DataDir& data);
std::optional<std::string> home_workspace_path(const layout::DataDir& data);

// True when the process-wide vault exists and holds no key.
bool vault_exists_and_locked();

// "Unknown workspace_id: {id}" when not registered; no vault test.
Result<fs::path> workspace_folder_by_id(const layout::DataDir& data, std::string_view id);
// The vault-locked text while a vault exists and is locked; "Workspace not found: {id}".
Result<fs::path> resolve_workspace_folder(const layout::DataDir& data, std::string_view id);
std::optional<std::string> resolve_workspace_path_sync(const layout::DataDir& data, std::string_view id);
// The folder and its marker; "Workspace marker unreadable or missing: {id}" without a marker.
Result<std::pair<fs::path, WorkspaceMarker>> read_marker_by_id(const layout::DataDir& data, std::string_view id);

// Writes the marker (write_json) and then refreshes its registry entry with the folder.
Status persist_marker(const layout::DataDir& data, const fs::path& folder, const WorkspaceMarker& marker);

// The translated text of a message key (the key itself when the catalogue lacks it).
std::string tr(std::string_view key);

}  // namespace quillmere::workspace_v1

namespace quillmere::workspace_v1 {

// The command: [last_known_path, name or null] of the entry, or null (logged) when the id is
// not registered or its folder is not a directory. Fails while a vault exists and is locked.
Result<nlohmann::json> resolve_workspace_path(std::string_view workspace_id);

}  // namespace quillmere::workspace_v1
