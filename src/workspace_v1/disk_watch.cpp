/*
 * Records which files appear or vanish under the writable roots between arm and drain, and turns
 * them into change payloads. The watcher's callback fills a mutex-guarded queue; drain waits a
 * moment, empties the queue, and has the events filtered, deduplicated and sorted by path. A watch
 * is good for one drain, which drops the watcher, so a later call returns nothing.
 */
#include "workspace_v1/disk_watch.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <thread>

#include "utils/utf8.h"

namespace quillmere::workspace_v1 {

DiskWatch::DiskWatch(DiskWatch&&) noexcept = default;
DiskWatch& DiskWatch::operator=(DiskWatch&&) noexcept = default;
DiskWatch::~DiskWatch() = default;

DiskWatch DiskWatch::arm(const std::vector<WatchRoot>& whitelist) {
  DiskWatch w;
  w.queue_ = std::make_shared<Queue>();
  // The callback holds the shared queue and not the DiskWatch, so the object can be moved while
  // events arrive.
  auto queue = w.queue_;
  auto watcher = RecursiveWatcher::create([queue](const Result<FsEvent>& ev) {
    if (!ev || ev->kind == FsEventKind::Modify) return;
    std::lock_guard lock(queue->mutex);
    for (const auto& p : ev->paths)
      queue->events.push_back({p, ev->kind == FsEventKind::Create ? DiskEventKind::Created : DiskEventKind::Removed});
  });
  if (!watcher) {
    std::fprintf(stderr, "[536-F] disk watch unavailable: %s\n", watcher.error().c_str());
    return w;
  }
  w.watcher_ = std::move(*watcher);
  for (const auto& entry : whitelist) {
    if (!entry.writable || !best_effort_is_dir(entry.path)) continue;
    // Only roots whose watch succeeded are kept, because events are later assigned to a root from
    // this list.
    if (w.watcher_->watch(entry.path)) w.roots_.push_back(entry.path);
  }
  return w;
}

std::vector<WorkspaceFileChangedPayload> DiskWatch::drain(const std::optional<std::string>& scope,
                                                          std::chrono::milliseconds settle) {
  if (!watcher_) return {};
  // Sleeps before taking the mutex, so late events can still be queued; the swap then keeps the
  // lock short.
  std::this_thread::sleep_for(settle);
  std::vector<DiskEvent> events;
  {
    std::lock_guard lock(queue_->mutex);
    events.swap(queue_->events);
  }
  auto payloads = derive_from_disk_events(events, roots_, scope);
  watcher_.reset();
  return payloads;
}

std::optional<fs::path> owning_root(const fs::path& path, const std::vector<fs::path>& roots) {
  std::optional<fs::path> best;
  // The longest matching root wins: with roots /w and /w/sub, the path /w/sub/a.txt belongs to
  // /w/sub.
  for (const auto& r : roots)
    if (path_starts_with(path, r) && (!best || r.native().size() > best->native().size())) best = r;
  return best;
}

std::string rel_under_root(const fs::path& path, const fs::path& root) {
  if (!path_starts_with(path, root)) return utils::utf8_lossy(path.native());
  auto p = path_components(path);
  size_t skip = path_components(root).size();
  fs::path rel;
  for (size_t i = skip; i < p.size(); ++i) rel /= p[i];
  return utils::utf8_lossy(rel.native());
}

bool is_tree_visible(const fs::path& path, const fs::path& root) {
  auto p = path_components(path);
  size_t skip = path_starts_with(path, root) ? path_components(root).size() : 0;
  // Only components below the root are tested. With root /home/.x/w, a.txt inside it is visible,
  // but .git/config inside it is not.
  for (size_t i = skip; i < p.size(); ++i)
    if (p[i] != "." && p[i].starts_with('.')) return false;
  return true;
}

std::vector<WorkspaceFileChangedPayload> derive_from_disk_events(const std::vector<DiskEvent>& events,
                                                                 const std::vector<fs::path>& roots,
                                                                 const std::optional<std::string>& scope) {
  std::vector<WorkspaceFileChangedPayload> out;
  if (roots.empty()) return out;
  std::set<std::pair<std::string, int>> seen;
  for (const auto& ev : events) {
    // The kind is part of the key: repeated creations of a path collapse into one, while a
    // creation and a removal both stay.
    if (!seen.insert({ev.path.native(), static_cast<int>(ev.kind)}).second) continue;
    auto root = owning_root(ev.path, roots);
    if (!root) continue;
    if (!is_tree_visible(ev.path, *root)) continue;
    WorkspaceFileChangedPayload p;
    p.workspace_scope = scope;
    p.workspace_root = utils::utf8_lossy(root->native());
    p.relative_path = rel_under_root(ev.path, *root);
    p.absolute_path = utils::utf8_lossy(ev.path.native());
    if (ev.kind == DiskEventKind::Created) {
      p.kind = WorkspaceFileChangeKind::Create;
      p.is_directory = best_effort_is_dir(ev.path);
    } else {
      // A removed path can no longer be inspected, so is_directory keeps its default.
      p.kind = WorkspaceFileChangeKind::Delete;
    }
    out.push_back(std::move(p));
  }
  // Stable, so a creation and a removal of the same path keep the order in which they happened.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.absolute_path < b.absolute_path; });
  return out;
}

}  // namespace quillmere::workspace_v1
