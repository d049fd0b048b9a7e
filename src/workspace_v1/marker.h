// Reading and writing a folder's marker <folder>/.quillmere/workspace.json, and the workspace
// types. A marker that is missing or unreadable is never an error of its own: readers get none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

// "generic" for the entity types "world", "org", "suborg", "team", "project"; any other text
// unchanged.
std::string normalize_ws_type(std::string_view type);

// The folder's marker with its type normalised; none when the file is missing or unreadable.
std::optional<WorkspaceMarker> read_marker_sync(const fs::path& folder);

// True when the marker file's bytes decode as a marker (no type normalisation, no decryption).
bool marker_is_sound(const fs::path& folder);

// Writes the marker with write_json (the marker directory must exist).
Status write_marker(const fs::path& folder, const WorkspaceMarker& marker);

// A new marker: version 1, a fresh id, the type (else "generic"), the name (else the folder's
// last component, else none), template = the requested type, created_at = now, the parent.
Result<WorkspaceMarker> new_marker(const fs::path& folder, const std::optional<std::string>& name,
                                   const std::optional<std::string>& type,
                                   const std::optional<std::string>& parent_workspace_id);

// The folder's last component as written, lossy UTF-8 (a trailing separator is not a component);
// empty when the path ends in ".." or is the root.
std::string folder_label(const fs::path& folder);

// Whole seconds since the Unix epoch in decimal; "System clock error: {e}" before the epoch.
Result<std::string> now_unix_timestamp_string();

}  // namespace quillmere::workspace_v1
