#include "workspace_v1/repair.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "utils/data_dir.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1 {

Result<WorkspaceMarker> repair_marker_sync(const layout::DataDir& data, std::string_view workspace_id) {
  auto entries = read_recent(data);
  const RecentWorkspaceEntry* entry = find_entry(entries, workspace_id);
  if (!entry) return fail(fmt::format("Workspace '{}' is not in the registry.", workspace_id));
  if (entry->type && *entry->type == kTypeHome)
    return fail("The Home workspace repairs itself at startup \u2014 no manual repair needed.");
  const fs::path folder(entry->last_known_path);
  if (!best_effort_is_dir(folder))
    return fail(fmt::format("The workspace folder '{}' is not reachable \u2014 re-plug the drive first.",
                            entry->last_known_path));
  auto now = now_unix_timestamp_string();
  if (!now) return fail(now.error());
  WorkspaceMarker marker;
  marker.version = 1;
  marker.workspace_id = entry->workspace_id;
  marker.type = entry->type.value_or(std::string(kTypeGeneric));
  marker.name = entry->name;
  marker.created_at = *now;
  marker.parent_workspace_id = entry->parent_workspace_id;
  if (auto st = write_marker(folder, marker); !st) return fail(st.error());
  if (auto st = touch_recent(data, marker, folder.string()); !st)
    return fail(fmt::format("registry re-touch failed: {}", st.error()));
  spdlog::info("[SPEC_495M] workspace marker REPAIRED (silent) for {} at {}", workspace_id, entry->last_known_path);
  return marker;
}

size_t repair_corrupt_markers(const layout::DataDir& data, std::chrono::milliseconds recheck_delay) {
  size_t count = 0;
  for (const auto& e : read_recent(data)) {
    if (e.type && *e.type == kTypeHome) continue;
    const fs::path folder(e.last_known_path);
    if (!best_effort_is_dir(folder)) continue;
    if (marker_is_sound(folder)) continue;
    std::this_thread::sleep_for(recheck_delay);
    if (marker_is_sound(folder)) continue;
    auto repaired = repair_marker_sync(data, e.workspace_id);
    if (repaired) ++count;
    else spdlog::warn("[SPEC_495M] silent marker repair failed for {}: {}", e.workspace_id, repaired.error());
  }
  return count;
}

Result<nlohmann::json> check_workspace_integrity() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : read_recent(*data)) {
    nlohmann::json row;
    row["workspace_id"] = e.workspace_id;
    row["name"] = e.name ? nlohmann::json(*e.name) : nlohmann::json();
    row["workspace_type"] = e.type ? nlohmann::json(*e.type) : nlohmann::json();
    row["path"] = e.last_known_path;
    row["exists"] = best_effort_is_dir(fs::path(e.last_known_path));
    row["is_home"] = e.type && *e.type == kTypeHome;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace quillmere::workspace_v1
