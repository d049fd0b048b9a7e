// Marker repair from the registry and the integrity report.
//
// repair_marker_sync rewrites one (non-Home) workspace's marker from its registry entry;
// repair_corrupt_markers is the silent pass over every reachable workspace, run by the
// removable-drive watcher; check_workspace_integrity reports every registry entry without
// reading any marker. The Home workspace repairs itself (home.h).
#pragma once

#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

Result<WorkspaceMarker> repair_marker_sync(const layout::DataDir& data, std::string_view workspace_id);

// The number of markers repaired. A damaged marker is looked at again after `recheck_delay`
// before it is rewritten, so a marker being saved at that moment is left alone.
size_t repair_corrupt_markers(const layout::DataDir& data,
                              std::chrono::milliseconds recheck_delay = std::chrono::milliseconds(300));

Result<nlohmann::json> check_workspace_integrity();

}  // namespace quillmere::workspace_v1
