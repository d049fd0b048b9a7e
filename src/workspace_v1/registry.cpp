/*
 * Keeps the list of known workspaces in the data directory and resolves workspace ids to folders
 * through it. Changes pass through update_registry, which loads, edits and writes the list under
 * one lock and refuses to go on when the list cannot be read. Look-ups use read_recent, which
 * turns a read error into an empty list, so for them an unreadable registry looks like one without
 * entries. The resolvers differ in how they report a miss: an error, an empty optional or a JSON
 * null. A workspace's marker file is written before its registry entry.
 */
#include "workspace_v1/registry.h"

#include <fmt/format.h>

#include "crypto/sealed_io_gate.h"
#include "crypto/vault.h"
#include "fsio/path_lock.h"
#include "i18n/messages.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/sealed_json.h"

namespace quillmere::workspace_v1 {

std::string tr(std::string_view key) { return i18n::translate_message(key); }

// Passes the read error on, which update_registry needs in order to tell an unreadable registry
// from an empty one.
Result<std::vector<RecentWorkspaceEntry>> load_recent(const layout::DataDir& data) {
  auto file = load_sealed_json<RecentWorkspacesFile>(registry_path(data), kRegistryDefault);
  if (!file) return fail(file.error());
  return std::move(file->entries);
}

std::vector<RecentWorkspaceEntry> read_recent(const layout::DataDir& data) {
  auto entries = load_recent(data);
  return entries ? std::move(*entries) : std::vector<RecentWorkspaceEntry>{};
}

Status write_recent(const layout::DataDir& data, const std::vector<RecentWorkspaceEntry>& entries) {
  RecentWorkspacesFile file;
  // The version is set to 1 at each write, whatever the file held before.
  file.version = 1;
  file.entries = entries;
  return write_encrypted_json(registry_path(data), file);
}

namespace {

// Runs a read-modify-write of the registry under its writer lock. `change` edits the list and
// says whether to write it.
// The sealed-I/O gate is taken before the file's writer lock, in the order a password change
// takes them, so the two never wait on each other.
template <class Change>
Status update_registry(const layout::DataDir& data, Change change) {
  crypto::SealedIoGuard gate;
  fsio::PathLock lock(registry_path(data));
  // The list is read under the lock, so an edit starts from the latest written state and not from
  // a caller's older copy.
  auto entries = load_recent(data);
  // Going on with an empty list here would replace the unreadable registry and lose its entries.
  if (!entries) return fail(refuse_unreadable(registry_path(data), entries.error()));
  // Three outcomes: an error aborts without writing, false succeeds without writing, and true
  // writes the edited list.
  auto decision = change(*entries);
  if (!decision) return fail(decision.error());
  if (!*decision) return {};
  return write_recent(data, *entries);
}

}  // namespace

// Inserts or refreshes the workspace's entry, stamped with the current time. An existing entry is
// replaced whole but keeps its position, so path, name, type and parent all follow the arguments.
Status touch_recent(const layout::DataDir& data, const WorkspaceMarker& marker, std::string_view folder_text) {
  auto now = now_unix_timestamp_string();
  if (!now) return fail(now.error());
  return update_registry(data, [&](std::vector<RecentWorkspaceEntry>& entries) -> Result<bool> {
    RecentWorkspaceEntry fresh{marker.workspace_id, std::string(folder_text), marker.name,
                               marker.type,         *now,                     marker.parent_workspace_id};
    for (auto& e : entries) {
      if (e.workspace_id == marker.workspace_id) {
        e = std::move(fresh);
        return true;
      }
    }
    entries.push_back(std::move(fresh));
    return true;
  });
}

Status remove_from_registry(const layout::DataDir& data, std::string_view workspace_id) {
  return update_registry(data, [&](std::vector<RecentWorkspaceEntry>& entries) -> Result<bool> {
    // An unknown id removes nothing and still succeeds; the list is written back either way.
    std::erase_if(entries, [&](const RecentWorkspaceEntry& e) { return e.workspace_id == workspace_id; });
    return true;
  });
}

// True when the path was changed and written; false when the id is unknown or the path is already
// the same, in which case nothing is written. The home workspace's path is refused with an error.
Result<bool> update_workspace_last_known_path(const layout::DataDir& data, std::string_view workspace_id,
                                              std::string_view new_path) {
  bool changed = false;
  auto st = update_registry(data, [&](std::vector<RecentWorkspaceEntry>& entries) -> Result<bool> {
    for (auto& e : entries) {
      if (e.workspace_id != workspace_id) continue;
      if (e.type && *e.type == kTypeHome) return fail(tr("errors.workspace.home_path_immutable"));
      if (e.last_known_path == new_path) return false;
      e.last_known_path = std::string(new_path);
      changed = true;
      return true;
    }
    return false;
  });
  // `changed` is set before the write happens, so a failed write has to be reported ahead of it.
  if (!st) return fail(st.error());
  return changed;
}

// The pointer refers into the caller's list: it must not outlive the list or be used after the
// list is changed. Null when no entry matches.
const RecentWorkspaceEntry* find_entry(const std::vector<RecentWorkspaceEntry>& entries, std::string_view id) {
  for (const auto& e : entries)
    if (e.workspace_id == id) return &e;
  return nullptr;
}

// Only the same folder collides; a folder inside a registered workspace does not.
bool registry_path_collision(const std::vector<RecentWorkspaceEntry>& entries, const fs::path& folder) {
  for (const auto& e : entries)
    if (same_path_components(fs::path(e.last_known_path), folder)) return true;
  return false;
}

// True for a workspace folder and for paths inside it. Comparison by components means that /w/a
// covers /w/a/x but not /w/ab.
bool is_registered_workspace_path(const layout::DataDir& data, const fs::path& path) {
  for (const auto& e : read_recent(data))
    if (path_starts_with(path, fs::path(e.last_known_path))) return true;
  return false;
}

std::optional<RecentWorkspaceEntry> find_home_entry(const layout::DataDir& data) {
  for (auto& e : read_recent(data))
    if (e.type && *e.type == kTypeHome) return std::move(e);
  return std::nullopt;
}

std::optional<std::string> home_workspace_path(const layout::DataDir& data) {
  auto home = find_home_entry(data);
  if (!home) return std::nullopt;
  return home->last_known_path;
}

// False when there is no vault at all, so an installation without one is not treated as locked.
bool vault_exists_and_locked() {
  auto vault = crypto::global_vault();
  return vault && vault->is_locked();
}

// Does not look at the vault, unlike resolve_workspace_folder, so a failed registry read is
// reported as an unknown id.
Result<fs::path> workspace_folder_by_id(const layout::DataDir& data, std::string_view id) {
  auto entries = read_recent(data);
  if (const auto* e = find_entry(entries, id)) return fs::path(e->last_known_path);
  return fail(fmt::format("Unknown workspace_id: {}", id));
}

Result<fs::path> resolve_workspace_folder(const layout::DataDir& data, std::string_view id) {
  // Tested before the read: read_recent hides errors, and a registry that a locked vault keeps
  // closed would otherwise end as "Workspace not found".
  if (vault_exists_and_locked()) return fail(tr("errors.auth.vault_locked"));
  auto entries = read_recent(data);
  if (const auto* e = find_entry(entries, id)) return fs::path(e->last_known_path);
  return fail(fmt::format("Workspace not found: {}", id));
}

std::optional<std::string> resolve_workspace_path_sync(const layout::DataDir& data, std::string_view id) {
  auto entries = read_recent(data);
  if (const auto* e = find_entry(entries, id)) return e->last_known_path;
  return std::nullopt;
}

Result<std::pair<fs::path, WorkspaceMarker>> read_marker_by_id(const layout::DataDir& data, std::string_view id) {
  auto folder = workspace_folder_by_id(data, id);
  if (!folder) return fail(folder.error());
  auto marker = read_marker_sync(*folder);
  // A missing marker and an unreadable one give the same error; the underlying reason is not
  // passed on.
  if (!marker) return fail(fmt::format("Workspace marker unreadable or missing: {}", id));
  return std::make_pair(std::move(*folder), std::move(*marker));
}

Status persist_marker(const layout::DataDir& data, const fs::path& folder, const WorkspaceMarker& marker) {
  // If the registry update fails after this, the new marker stays on disk and the caller gets the
  // error.
  if (auto st = write_marker(folder, marker); !st) return st;
  return touch_recent(data, marker, folder.string());
}

}  // namespace quillmere::workspace_v1

#include <spdlog/spdlog.h>

#include "utils/data_dir.h"

namespace quillmere::workspace_v1 {

// Gives [path, name], with null for a missing name. A JSON null means that the id is not
// registered or its folder is not there now, while errors are kept for a missing data directory or
// a locked vault.
Result<nlohmann::json> resolve_workspace_path(std::string_view id) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  if (vault_exists_and_locked()) return fail(tr("errors.auth.vault_locked"));
  auto entries = read_recent(*data);
  const RecentWorkspaceEntry* e = find_entry(entries, id);
  if (!e) {
    spdlog::warn("[488-H1] resolve_workspace_path({}): NOT in registry ({} entries read, vault unlocked)", id,
                 entries.size());
    return nlohmann::json();
  }
  // A folder that has gone leaves its entry in the registry, so the id resolves again once the
  // folder is back.
  if (!best_effort_is_dir(fs::path(e->last_known_path))) {
    spdlog::warn("[488-H1] resolve_workspace_path({}): registry entry FOUND but path is not a dir: {}", id,
                 e->last_known_path);
    return nlohmann::json();
  }
  return nlohmann::json::array({e->last_known_path, e->name ? nlohmann::json(*e->name) : nlohmann::json()});
}

}  // namespace quillmere::workspace_v1
