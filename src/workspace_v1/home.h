// The Home workspace and the default workspace.
//
// Exactly one Home workspace per instance: a root workspace of type "home", created in
// <home>/Quillmere, never deleted or dissolved, never retyped, never moved, and repaired from the
// registry and the agent index whenever its marker is missing or unreadable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "workspace_v1/home_rules.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

// Creates the Home workspace, re-registers a Home marker found in <home>/Quillmere, or keeps the
// registered one (repairing its marker, renaming it to a new display name).
Result<WorkspaceMarker> ensure_home_workspace_sync(std::string_view username,
                                                   const std::optional<std::string>& display_name);

// Rebuilds the Home folder's marker directory from its registry entry and the agent index. A
// readable members file and existing profile documents are kept; an unreadable members file is
// left as it is (it grants nothing) rather than replaced.
Result<WorkspaceMarker> repair_home_marker(const layout::DataDir& data, const RecentWorkspaceEntry& home_entry,
                                           const fs::path& folder);

// Commands.
Result<std::optional<std::string>> get_home_workspace_path();
Result<std::optional<std::string>> get_default_workspace();
Status set_default_workspace(const std::optional<std::string>& workspace_id);
Result<std::string> get_default_workspace_path(const std::optional<std::string>& label);
Result<nlohmann::json> list_recent_workspaces();
Result<nlohmann::json> list_home_projects_v1();

}  // namespace quillmere::workspace_v1
