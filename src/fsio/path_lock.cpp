#include "fsio/path_lock.h"

#include <unordered_map>

namespace quillmere::fsio {

namespace {

struct Entry {
  std::shared_ptr<std::recursive_mutex> mutex;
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

std::string lock_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? path : abs).lexically_normal().string();
}

}  // namespace

PathLock::PathLock(const std::filesystem::path& path) : key_(lock_key(path)) {
  {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    auto& entry = r.entries[key_];
    if (!entry.mutex) entry.mutex = std::make_shared<std::recursive_mutex>();
    ++entry.holders;
    mutex_ = entry.mutex;
  }
  mutex_->lock();
}

PathLock::~PathLock() {
  mutex_->unlock();
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(key_);
  if (it != r.entries.end() && --it->second.holders == 0) r.entries.erase(it);
}

}  // namespace quillmere::fsio
