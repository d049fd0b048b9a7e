// Removable volumes and the removable-drive watcher.
//
// The volume list is every folder under the volume roots (/media/<user> and /run/media/<user>
// by default) plus every mount point of a removable device that the volume lister (`lsblk`,
// found on PATH) reports, canonical, unique and sorted. The watcher polls the list's signature;
// on a change it re-anchors ghost workspaces (registered folders that are gone, found again by
// their marker on a volume), repairs unreadable markers, and emits
// `qm-removable-volumes-changed` then `qm-workspaces-changed`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "utils/result.h"

namespace quillmere::security {

struct GrantVolume {
  std::string path;
  std::string label;
  bool operator==(const GrantVolume&) const = default;
};
nlohmann::json to_json(const std::vector<GrantVolume>& volumes);

struct VolumeSources {
  std::vector<std::filesystem::path> roots;  // folders whose sub-folders are volumes
  std::string lister = "lsblk";              // run as `<lister> -o RM,MOUNTPOINT -n -l`
};
// /media/<N> and /run/media/<N> for the home folder's last component N (none without a home).
VolumeSources default_volume_sources();

std::vector<GrantVolume> list_removable_volumes(const VolumeSources& sources = default_volume_sources());
std::string volumes_signature(const std::vector<GrantVolume>& volumes);

// The first folder 1..depth_limit+1 levels below `root` (depth-first, listing order, hidden
// folders probed but not entered, links neither probed nor entered) whose marker names the id.
std::optional<std::string> scan_volume_for_marker(const std::filesystem::path& root, std::string_view workspace_id,
                                                  std::uint32_t depth_limit);

Result<std::size_t> re_anchor_ghost_workspaces(const VolumeSources& sources = default_volume_sources());

struct HotPlugOptions {
  std::chrono::milliseconds interval{2000};
  VolumeSources sources = default_volume_sources();
};

// The watcher thread "workspace-grants-hotplug". The object stops and joins it when destroyed;
// the program's own watcher (spawn_hot_plug_watcher) runs until the program exits.
class HotPlugWatcher {
 public:
  HotPlugWatcher(app::AppHandlePtr handle, HotPlugOptions options);
  ~HotPlugWatcher();
  HotPlugWatcher(const HotPlugWatcher&) = delete;
  HotPlugWatcher& operator=(const HotPlugWatcher&) = delete;

  // Waits until the first signature is taken; gives whether that happened in time.
  bool wait_armed(std::chrono::milliseconds timeout);

 private:
  void run();
  app::AppHandlePtr handle_;
  HotPlugOptions options_;
  std::atomic<bool> stop_{false};
  std::mutex armed_mutex_;
  std::condition_variable armed_cv_;
  bool armed_ = false;
  std::thread thread_;
};

// Starts the program's watcher once; later calls do nothing.
void spawn_hot_plug_watcher(app::AppHandlePtr handle);

}  // namespace quillmere::security
