/*
 * Gives each path one recursive mutex from a process-wide table whose entries are counted by locks
 * and pins and erased at zero. A lock registers first, then blocks with the table free, so waiting
 * on one file stalls no other. Destruction unlocks, then gives the count back.
 */
#include "fsio/path_lock.h"

#include <unordered_map>

namespace quillmere::fsio {

namespace {

struct Entry {
  std::shared_ptr<PathMutex> mutex;
  int holders = 0;  // guards that hold or wait for this path's mutex
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Without a working folder the path is normalized as given: "a/../b.log" still becomes "b.log".
std::string lock_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? path : abs).lexically_normal().string();
}

// The key's mutex, counting one more holder.
std::shared_ptr<PathMutex> hold(const std::string& key) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  auto& entry = r.entries[key];
  if (!entry.mutex) entry.mutex = std::make_shared<PathMutex>();
  // Counted before the caller locks, so a waiter keeps the entry; otherwise a newcomer could get a
  // second mutex for the same path.
  ++entry.holders;
  return entry.mutex;
}

void release(const std::string& key) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(key);
  if (it != r.entries.end() && --it->second.holders == 0) r.entries.erase(it);
}

}  // namespace

PathLock::PathLock(const std::filesystem::path& path) : key_(lock_key(path)), mutex_(hold(key_)) {
  mutex_->mutex.lock();
  taken_ = ++mutex_->taken;
}

PathLock::PathLock(const PinnedPath& pinned) {
  if (pinned.mutex_) {
    // key_ stays empty, leaving the count to the pin, which must outlive this lock.
    mutex_ = pinned.mutex_;
  } else {
    key_ = lock_key(pinned.path_);
    mutex_ = hold(key_);
  }
  mutex_->mutex.lock();
  taken_ = ++mutex_->taken;
}

PathLock::~PathLock() {
  mutex_->mutex.unlock();
  if (!key_.empty()) release(key_);
}

PinnedPath::PinnedPath(std::filesystem::path path) : path_(std::move(path)) {
  if (!path_.is_absolute()) return;
  key_ = lock_key(path_);
  mutex_ = hold(key_);
}

PinnedPath::~PinnedPath() {
  if (!key_.empty()) release(key_);
}

}  // namespace quillmere::fsio
