/*
 * Finds mounted removable volumes and, from one background thread, updates workspace records when
 * they change. Folders under the roots and the lister's output both pass through add_candidate,
 * which removes duplicates. The sorted paths become a signature string, and once armed
 * HotPlugWatcher::run acts only when that string differs from the previous one. Re-anchoring then
 * uses walk to search the volumes for markers that name lost workspaces. The polling thread shares
 * stop_ and armed_ with its owner, and the first signature has to be taken before armed_ is set.
 */
#include "security/volumes.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "layout/data_folders.h"
#include "app/event_catalog.h"
#include "security/home_grants.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/registry.h"
#include "workspace_v1/repair.h"

namespace quillmere::security {

namespace fs = std::filesystem;
namespace ws = workspace_v1;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::workspace_grants";

// The resolved path is the key: a folder under a root and a mount point from the lister that
// resolve to one path give a single entry. A path that cannot be resolved is kept as given.
void add_candidate(std::vector<GrantVolume>& list, const fs::path& candidate) {
  std::error_code ec;
  fs::path resolved = fs::canonical(candidate, ec);
  if (ec) resolved = candidate;
  GrantVolume v;
  v.path = resolved.string();
  const fs::path name = resolved.filename();
  v.label = name.empty() ? v.path : utils::utf8_lossy(name.native());
  for (const GrantVolume& e : list)
    if (e.path == v.path) return;
  list.push_back(std::move(v));
}

// The lister's standard output; empty when it cannot be started.
std::string run_lister(const std::string& lister) {
  const std::string cmd = "'" + lister + "' -o RM,MOUNTPOINT -n -l 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Every failure, from a missing file to an id that is not a string, counts as no match, so a
// damaged marker does not end the search.
bool marker_names(const fs::path& folder, std::string_view id) {
  const fs::path marker = ws::marker_file_path(folder);
  std::error_code ec;
  if (!fs::is_regular_file(marker, ec)) return false;
  std::ifstream in(marker, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string bytes = text.str();
  if (!utils::is_valid_utf8(bytes)) return false;
  auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto it = j.find("workspace_id");
  return it != j.end() && it->is_string() && it->get<std::string>() == id;
}

// depth is the level of the folder being listed, and its children are the ones probed: limit 3
// lists levels 0 to 3 and so tests folders at levels 1 to 4. A folder that cannot be listed gives
// no match, and the search goes on with its siblings.
std::optional<std::string> walk(const fs::path& folder, std::uint32_t depth, std::uint32_t limit, std::string_view id) {
  if (depth > limit) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    // The link itself is examined, not its target, so a link back to a parent cannot make the
    // recursion circle.
    const fs::file_status st = it->symlink_status(tec);
    if (tec || st.type() != fs::file_type::directory) continue;
    const fs::path d = it->path();
    if (marker_names(d, id)) return d.string();
    if (utils::utf8_lossy(d.filename().native()).starts_with('.')) continue;
    if (auto found = walk(d, depth + 1, limit, id)) return found;
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json to_json(const std::vector<GrantVolume>& volumes) {
  nlohmann::json out = nlohmann::json::array();
  for (const GrantVolume& v : volumes) out.push_back({{"path", v.path}, {"label", v.label}});
  return out;
}

VolumeSources default_volume_sources() {
  VolumeSources s;
  if (auto home = user_home_dir()) {
    fs::path h = *home;
    // A trailing slash leaves the last component empty: "/home/u/" becomes "/home/u", which gives
    // "u".
    if (!h.has_filename()) h = h.parent_path();
    const std::string n = utils::utf8_lossy(h.filename().native());
    s.roots = {fs::path("/media") / n, fs::path("/run/media") / n};
  }
  return s;
}

std::vector<GrantVolume> list_removable_volumes(const VolumeSources& sources) {
  std::vector<GrantVolume> list;
  for (const fs::path& root : sources.roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    // increment(ec) reports an error where ++ would throw; an exception leaving the watcher thread
    // would end the process.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code dec;
      if (fs::is_directory(it->path(), dec)) add_candidate(list, it->path());
    }
  }
  if (!sources.lister.empty()) {
    std::istringstream lines(utils::utf8_lossy(run_lister(sources.lister)));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string rm, mount;
      fields >> rm >> mount;
      // A line such as "1 /media/u/USB" passes. Fixed disks show 0, unmounted devices have no
      // second field and swap shows as [SWAP], so these are left out.
      if (rm == "1" && mount.starts_with('/')) add_candidate(list, fs::path(mount));
    }
  }
  // Listing order can vary between polls; unsorted, the signature could change while the volumes
  // stay the same.
  std::stable_sort(list.begin(), list.end(), [](const GrantVolume& a, const GrantVolume& b) { return a.path < b.path; });
  return list;
}

std::string volumes_signature(const std::vector<GrantVolume>& volumes) {
  std::string sig;
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (i) sig += '|';
    sig += volumes[i].path;
  }
  return sig;
}

std::optional<std::string> scan_volume_for_marker(const fs::path& root, std::string_view workspace_id,
                                                  std::uint32_t depth_limit) {
  return walk(root, 0, depth_limit, workspace_id);
}

// Works in three passes: collect the ids whose recorded folder is gone, find a folder for each,
// then write the new paths. A refused update is logged and the others still go ahead; the result
// counts only records that changed.
Result<std::size_t> re_anchor_ghost_workspaces(const VolumeSources& sources) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  std::vector<std::string> ghosts;
  for (const ws::RecentWorkspaceEntry& e : ws::read_recent(*data)) {
    if (e.type && *e.type == ws::kTypeHome) continue;
    std::error_code ec;
    if (!fs::is_directory(fs::path(e.last_known_path), ec)) ghosts.push_back(e.workspace_id);
  }
  // With nothing lost, the lister is not started and no volume is searched.
  if (ghosts.empty()) return 0;
  const std::vector<GrantVolume> volumes = list_removable_volumes(sources);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& id : ghosts) {
    for (const GrantVolume& v : volumes) {
      // The first volume in path order that holds the id wins.
      if (auto folder = scan_volume_for_marker(v.path, id, 3)) {
        pairs.emplace_back(id, *folder);
        break;
      }
    }
  }
  std::size_t count = 0;
  for (const auto& [id, folder] : pairs) {
    auto changed = ws::update_workspace_last_known_path(*data, id, folder);
    if (!changed) {
      utils::log_warn(kTarget, "[SPEC_495M] re-anchor {} refused: {}", id, changed.error());
    } else if (*changed) {
      utils::log_info(kTarget, "[SPEC_495M] re-anchor workspace {} → {}", id, folder);
      ++count;
    }
  }
  return count;
}

HotPlugWatcher::HotPlugWatcher(app::AppHandlePtr handle, HotPlugOptions options)
    : handle_(std::move(handle)), options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "workspace-grant");  // "workspace-grants-hotplug", cut to the kernel's 15 bytes
}

HotPlugWatcher::~HotPlugWatcher() {
  stop_ = true;
  // Destroying a std::thread that is still joinable terminates the process. The join may wait for
  // a scan in progress.
  if (thread_.joinable()) thread_.join();
}

bool HotPlugWatcher::wait_armed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(armed_mutex_);
  return armed_cv_.wait_for(lock, timeout, [&] { return armed_; });
}

void HotPlugWatcher::run() {
  if (auto data = layout::DataDir::find()) {
    if (std::size_t n = ws::repair_corrupt_markers(*data); n > 0)
      utils::log_info(kTarget, "[SPEC_495M] silent marker self-heal at arm: {} marker(s) repaired", n);
  }
  // Taken before arming, so a volume that appears after wait_armed succeeds differs from this
  // baseline.
  std::string last = volumes_signature(list_removable_volumes(options_.sources));
  utils::log_info(kTarget, "[SPEC_495M-B] hot-plug watcher armed (initial signature: {})", last);
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between its test and
    // its sleep.
    std::lock_guard lock(armed_mutex_);
    armed_ = true;
  }
  armed_cv_.notify_all();
  while (!stop_) {
    // Sleep in short steps so a stop is seen quickly.
    const auto until = std::chrono::steady_clock::now() + options_.interval;
    // The default 2000 ms is about 40 naps of 50 ms; an interval below 50 ms is slept whole.
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(options_.interval, std::chrono::milliseconds(50)));
    if (stop_) break;
    std::string now = volumes_signature(list_removable_volumes(options_.sources));
    if (now == last) continue;
    utils::log_info(kTarget, "[SPEC_495M-B] removable volumes changed: {} → {}", last, now);
    // Stored before re-anchoring, so a failed scan is not repeated until the volumes change again.
    last = std::move(now);
    auto count = re_anchor_ghost_workspaces(options_.sources);
    if (!count) utils::log_warn(kTarget, "[SPEC_495M] re-anchor scan failed: {}", count.error());
    else if (*count > 0)
      utils::log_info(kTarget, "[SPEC_495M] re-anchored {} ghost workspace(s) after a volume change", *count);
    if (auto data = layout::DataDir::find()) {
      if (std::size_t n = ws::repair_corrupt_markers(*data); n > 0)
        utils::log_info(kTarget, "[SPEC_495M] silent marker self-heal on volume change: {} marker(s) repaired", n);
    }
    if (handle_) {
      // Each event has its own try block, so a failure of the first does not hold back the second.
      try {
        app::emit_event(*handle_, app::events::RemovableVolumesChanged{});
      } catch (const std::exception& e) {
        utils::log_warn(kTarget, "[SPEC_495M-B] volumes-changed emit failed: {}", e.what());
      }
      try {
        app::emit_event(*handle_, app::events::WorkspacesChanged{});
        utils::log_info(kTarget, "[SPEC_495M] qm-workspaces-changed EMITTED");
      } catch (const std::exception& e) {
        utils::log_warn(kTarget, "[SPEC_495M] workspaces-changed emit failed: {}", e.what());
      }
    }
  }
}

void spawn_hot_plug_watcher(app::AppHandlePtr handle) {
  // Runs for the whole process; stopped and joined when the program's statics are destroyed.
  static std::once_flag once;
  static std::unique_ptr<HotPlugWatcher> watcher;
  // Only the first call's handle is used; a later call does not run the lambda.
  std::call_once(once, [&] { watcher = std::make_unique<HotPlugWatcher>(std::move(handle), HotPlugOptions{}); });
}

}  // namespace quillmere::security
