// Workspace folders live outside the data directory, so a backup carries only what marks them:
// for each recently used workspace its registry entry, its marker and its members. After a
// restore each such folder is made to exist with a correct .quillmere/workspace.json and a
// members.json; nothing else inside a workspace folder is ever touched.
#pragma once

#include <filesystem>
#include <vector>

#include "backup/manifest.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::backup {

// One record per entry of the recent-workspaces list, in list order (none while the list cannot
// be read, as when the vault is locked).
std::vector<ArchivedWorkspaceMarker> collect_workspace_markers(const layout::DataDir& data_dir);

// Heals every recorded folder that is absolute, has no ".." and does not touch the instance data;
// each failure is logged and the others still run.
void heal_workspace_folders(const layout::DataDir& data_dir, const BackupManifest& manifest);

// Heals one folder. Failures: "{} exists and is not a folder — the heal never touches it",
// "create {}: {}", "write ENTITY_PROFILE.md: {}", "write ENTITY_PROFILE.json: {}", and the JSON
// writer's texts.
Status heal_one_workspace(const std::filesystem::path& folder, const ArchivedWorkspaceMarker& archived);

// A marker built from the registry entry, for a record that carries none.
Result<workspace_v1::WorkspaceMarker> reconstructed_marker(const ArchivedWorkspaceMarker& archived);

}  // namespace quillmere::backup
