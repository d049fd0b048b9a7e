/*
 * Loads, saves and seeds the Home grant record; seeding loads first and lets the outcome decide:
 * an error stops it, a record with the marker's id is left unchanged, and otherwise the marker's
 * grants are written as a new record.
 */
#include "workspace_v1/grant_record.h"

#include <system_error>

#include "workspace_v1/sealed_json.h"

namespace quillmere::workspace_v1 {

fs::path home_grant_record_path(const layout::DataDir& data) { return data.path() / "home_grants.json"; }

Result<std::optional<HomeGrantRecord>> load_home_grant_record(const layout::DataDir& data) {
  const fs::path path = home_grant_record_path(data);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // load instead of passing for a missing record.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<HomeGrantRecord>{};
  auto record = load_sealed_json<HomeGrantRecord>(path, "");
  if (!record) return fail(record.error());
  return std::optional<HomeGrantRecord>(std::move(*record));
}

Status write_home_grant_record(const layout::DataDir& data, const HomeGrantRecord& record) {
  return write_encrypted_json(home_grant_record_path(data), record);
}

Status seed_home_grant_record(const layout::DataDir& data, const WorkspaceMarker& home_marker) {
  auto stored = load_home_grant_record(data);
  // An unreadable record (the vault locked, a damaged file) is never replaced.
  if (!stored) return fail(stored.error());
  if (*stored && (*stored)->workspace_id == home_marker.workspace_id) return {};
  return write_home_grant_record(data, HomeGrantRecord{1, home_marker.workspace_id, home_marker.granted_paths});
}

}  // namespace quillmere::workspace_v1
