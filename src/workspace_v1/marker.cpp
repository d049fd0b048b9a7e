/*
 * Loads a folder's marker JSON into a WorkspaceMarker, saves it back, and builds markers for new
 * workspaces. Reading folds the older entity types into the generic one, while writing stores the
 * type as given. new_marker only fills a value in memory; nothing reaches the disk until
 * write_marker is called with it.
 */
#include "workspace_v1/marker.h"

#include <chrono>

#include "utils/utf8.h"
#include "workspace_v1/json_files.h"

namespace quillmere::workspace_v1 {

std::string normalize_ws_type(std::string_view type) {
  if (type == "world" || type == "org" || type == "suborg" || type == "team" || type == "project")
    return std::string(kTypeGeneric);
  return std::string(type);
}

std::optional<WorkspaceMarker> read_marker_sync(const fs::path& folder) {
  auto loaded = load_json<WorkspaceMarker>(marker_file_path(folder));
  // load_json gives a result that holds an optional: the first test catches a failed load, the
  // second a missing file.
  if (!loaded || !*loaded) return std::nullopt;
  WorkspaceMarker m = std::move(**loaded);
  m.type = normalize_ws_type(m.type);
  return m;
}

bool marker_is_sound(const fs::path& folder) {
  return static_cast<bool>(read_json<WorkspaceMarker>(marker_file_path(folder)));
}

Status write_marker(const fs::path& folder, const WorkspaceMarker& marker) {
  return write_json(marker_file_path(folder), marker);
}

std::string folder_label(const fs::path& folder) {
  auto parts = path_components(folder);
  if (!parts.empty() && parts.back() != "/" && parts.back() != "..") return utils::utf8_lossy(parts.back());
  return {};
}

Result<std::string> now_unix_timestamp_string() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Without this test, a clock before 1970 would yield a negative number as the timestamp.
  if (since.count() < 0) return fail("System clock error: second time provided was later than self");
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<WorkspaceMarker> new_marker(const fs::path& folder, const std::optional<std::string>& name,
                                   const std::optional<std::string>& type,
                                   const std::optional<std::string>& parent_workspace_id) {
  auto now = now_unix_timestamp_string();
  if (!now) return fail(now.error());
  WorkspaceMarker m;
  m.version = 1;
  m.workspace_id = uuid_v4_string();
  m.type = type.value_or(std::string(kTypeGeneric));
  if (name) {
    m.name = name;
  } else if (auto label = folder_label(folder); !label.empty()) {
    m.name = std::move(label);
  }
  // Holds the request itself, so it stays empty when no type was given. With "team", both fields
  // are written as "team", but read_marker_sync later returns type "generic" and template "team".
  m.template_ = type;
  m.created_at = *now;
  m.parent_workspace_id = parent_workspace_id;
  return m;
}

}  // namespace quillmere::workspace_v1
