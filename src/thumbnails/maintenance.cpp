/*
 * Keeps the folder of thumbnail files and its index in agreement. A timed pass on a background
 * thread reconciles the two in both directions, while the purge functions delete on request,
 * either everything or the entries picked by source path. Code that edits the index holds one
 * IndexLock from reading it with current to writing it with save, so the lock has to outlive the
 * whole change. The full purge saves nothing, because the index file goes with the rest.
 */
#include "thumbnails/maintenance.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lanes.h"
#include "thumbnails/cache.h"
#include "utils/log.h"
#include "utils/utf8.h"

namespace quillmere::thumbnails {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kFirstPass{60};
constexpr std::chrono::seconds kPassPeriod{21600};

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

bool is_temporary(std::string_view name) {
  // The fixed names earlier versions wrote through, and the fresh temporary siblings of the file
  // module ("<name>.<12 hex digits>.tmp"), which are never index keys.
  return name.starts_with(".tmp.") || name.starts_with(".index.json.tmp") || name.ends_with(".tmp");
}

// Deletes the selected entries' files and drops the entries; gives how many files went.
std::size_t drop_entries(const fs::path& folder, ThumbnailIndex& index, const std::vector<std::string>& keys) {
  std::size_t deleted = 0;
  for (const auto& key : keys) {
    // A key that fails the check never reaches unlink, yet its entry is still erased, so the count
    // can be lower than the number of keys.
    if (is_plain_key(key) && ::unlink((folder / key).c_str()) == 0) ++deleted;
    index.entries.erase(key);
  }
  return deleted;
}

// The mutex orders start and stop calls against each other. A pass never takes it, so holding it
// during a stop cannot block the thread being stopped.
struct Maintainer {
  std::mutex mutex;
  app::ModuleThread thread{"thumb-maintain"};
};

// Allocated once and never deleted, so no destructor runs during static destruction; ending the
// thread is left to stop_maintenance.
Maintainer& maintainer() {
  static Maintainer* m = new Maintainer();
  return *m;
}

}  // namespace

Status run_maintenance(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  IndexLock lock;
  const bool was_pending = lock.pending_for(folder);
  ThumbnailIndex index = lock.current(folder);
  bool changed = false;

  std::vector<std::string> ghosts;
  // Keys are collected first because erasing inside this loop would invalidate its iterator. lstat
  // looks at the link itself, so a link whose target is gone still counts as present.
  for (const auto& [key, e] : index.entries) {
    struct stat st {};
    if (!is_plain_key(key) || ::lstat((folder / key).c_str(), &st) != 0) ghosts.push_back(key);
  }
  if (!ghosts.empty()) {
    utils::log_info(kLogTarget, "Thumbnail maintenance: removing {} ghost entries from index", ghosts.size());
    for (const auto& key : ghosts) index.entries.erase(key);
    changed = true;
  }

  if (DIR* dir = ::opendir(folder.c_str())) {
    std::vector<std::string> marked;
    for (;;) {
      errno = 0;
      dirent* d = ::readdir(dir);
      if (!d) break;
      const std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // stat follows links, so a link to a regular file can be marked too; unlink then removes the
      // link and leaves its target. Folders are passed over here.
      if (::stat((folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!utils::is_valid_utf8(name)) continue;
      if (is_temporary(name)) {
        marked.push_back(name);
      } else if (name != kIndexName && !index.entries.contains(name)) {
        marked.push_back(name);
      }
    }
    ::closedir(dir);
    // Unlinking waits until the directory is closed, so the listing is not changed while readdir
    // walks it.
    if (!marked.empty()) {
      utils::log_info(kLogTarget, "Thumbnail maintenance: removing {} orphaned file(s) from disk", marked.size());
      for (const auto& name : marked) ::unlink((folder / name).c_str());
      changed = true;
    }
  }

  // Eviction runs last, on an index already rid of ghosts. Comparing the sizes shows whether it
  // dropped anything.
  const std::size_t before = index.entries.size();
  maybe_evict_lru(folder, index);
  if (index.entries.size() != before) changed = true;

  if (changed || was_pending) {
    if (Status st = lock.save(folder, index); !st) return st;
  }
  return {};
}

Result<std::size_t> purge_thumbnail_cache() {
  auto folder = thumb_cache_root();
  if (!folder) return fail(folder.error());
  IndexLock lock;
  lock.drop_pending();
  std::error_code ec;
  if (!fs::exists(*folder, ec)) return std::size_t{0};
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) return fail(fmt::format("Cannot read cache dir: {}", errno_text(errno)));
  std::size_t deleted = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      // Saved before closedir, which may overwrite errno.
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return fail(fmt::format("Dir entry error: {}", errno_text(err)));
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    const fs::path path = *folder / std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      const int err = errno;
      ::closedir(dir);
      return fail(fmt::format("File type error: {}", errno_text(err)));
    }
    if (S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0) ++deleted;
  }
  return deleted;
}

Result<std::size_t> purge_thumbnails_for_agent(std::string_view agentname) {
  auto folder = thumb_cache_root();
  if (!folder) return fail(folder.error());
  IndexLock lock;
  ThumbnailIndex index = lock.current(*folder);
  // The slashes on both sides keep the match to a whole folder name: "fox" selects
  // "/agents/fox/a.png" but not "/agents/foxtail/a.png".
  const std::string needle = fmt::format("/agents/{}/", agentname);
  std::vector<std::string> selected;
  for (const auto& [key, e] : index.entries)
    if (e.source_path.find(needle) != std::string::npos) selected.push_back(key);
  if (selected.empty()) return std::size_t{0};
  // Files go before the index is saved. If the save fails, entries left without files are ghosts
  // that run_maintenance can drop.
  const std::size_t deleted = drop_entries(*folder, index, selected);
  utils::log_info(kLogTarget, "Purged {} thumbnails for agent {}", deleted, agentname);
  if (Status st = lock.save(*folder, index); !st) return fail(st.error());
  return deleted;
}

Status purge_thumbnails_for_source(std::string_view source_path) {
  auto folder = thumb_cache_root();
  if (!folder) return fail(folder.error());
  // Worked out before the lock is taken, so resolving the path does not lengthen the time it is
  // held.
  const std::string wanted = source_path_text(fs::path(std::string(source_path)));
  IndexLock lock;
  ThumbnailIndex index = lock.current(*folder);
  std::vector<std::string> selected;
  for (const auto& [key, e] : index.entries)
    if (e.source_path == wanted) selected.push_back(key);
  if (selected.empty()) return {};
  drop_entries(*folder, index, selected);
  return lock.save(*folder, index);
}

void start_maintenance(const layout::DataDir& data) {
  std::error_code ec;
  fs::path base = fs::canonical(data.path(), ec);
  if (ec) base = data.path();
  const fs::path folder = base / ".cache" / "thumbnails";
  Maintainer& m = maintainer();
  std::lock_guard guard(m.mutex);
  // The folder is captured by value because the thread outlives this call.
  m.thread.start([folder](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition variable; it serves as a sleep that a stop request can cut
    // short. The predicate is always false, so wait_for returns false on timeout and on stop
    // alike, and the stop check decides: true means the time ran out and a pass is due.
    auto wait = [&](std::chrono::seconds d) { return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested(); };
    // The next delay starts when a pass ends, so passes cannot overlap. A stop is noticed between
    // passes, not within one.
    for (auto delay = kFirstPass; wait(delay); delay = kPassPeriod) {
      if (Status st = run_maintenance(folder); !st)
        utils::log_warn("quillmere_engine", "Thumbnail maintenance failed: {}", st.error());
    }
  });
}

void stop_maintenance() {
  Maintainer& m = maintainer();
  std::lock_guard guard(m.mutex);
  m.thread.stop();
}

}  // namespace quillmere::thumbnails
