// Creating, renaming, retyping, deleting and dissolving workspaces.
//
// Creation turns a folder into a registered workspace: <folder>/.quillmere with the marker, an
// empty members file and IDENTITY/ENTITY_PROFILE.{md,json}. Deletion removes the folder itself,
// dissolution only its marker directory; both unregister the workspace and detach (or, for
// deletion, unregister or remove) its direct children. The Home workspace can be neither.
//
// Deletion removes a folder only when it is an absolute path that is a real directory (not a
// link), touches no instance data, does not hold the Home workspace's folder, and carries the
// marker of the workspace being deleted; the
// same holds for each distant child removed by a cascade. A child folder that fails these checks
// or cannot be removed is kept, detached and registered, and the command reports it.
// Dissolution refuses a marker directory whose marker names another workspace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

Result<WorkspaceMarker> create_workspace_sync(std::string_view folder_text, const std::optional<std::string>& name,
                                              const std::optional<std::string>& workspace_type,
                                              const std::optional<std::string>& parent_workspace_id, bool adopt_existing);

Status delete_workspace(std::string_view workspace_id, bool cascade_distant_children);
Status dissolve_workspace(std::string_view workspace_id);

// Clears parent_workspace_id in the marker of every registered child of the id; the first write
// error ends it. Registry entries are not changed.
Status orphanize_children(const layout::DataDir& data, std::string_view workspace_id);

// The translated "errors.workspace.home_type_fixed" when either type is "home".
Status validate_type_change(std::string_view current_type, std::string_view new_type);

Result<WorkspaceMarker> v1_rename_workspace(std::string_view workspace_id, std::string_view new_name);
Result<WorkspaceMarker> v1_set_workspace_type(std::string_view workspace_id, std::string_view new_type);

}  // namespace quillmere::workspace_v1
