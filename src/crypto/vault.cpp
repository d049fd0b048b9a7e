/*
 * Holds the master key and the cached secrets store under separate mutexes, and keeps the one
 * vault the process shares. unlock installs a key and drops the cache; lock clears both and then
 * runs the registered listeners. The two mutexes are taken one after the other here, not nested.
 */
#include "crypto/vault.h"

#include <vector>

#include "i18n/messages.h"
#include "utils/data_dir.h"

namespace quillmere::crypto {

std::string instance_locked_message() { return i18n::translate_message("errors.auth.instance_locked"); }

void MasterKeyVault::unlock(MasterKey key) {
  {
    std::lock_guard lock(key_mutex_);
    key_.emplace(std::move(key));  // emplace destroys (and so wipes) a key held before
  }
  std::lock_guard lock(cache_mutex_);
  // Drops a store cached before this key was installed.
  secrets_cache_.reset();
}

namespace {

struct LockListeners {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::function<void()>>> listeners;
};

LockListeners& lock_listeners() {
  // Never freed, so the list stays usable while other static objects are destroyed at exit.
  static LockListeners* l = new LockListeners();
  return *l;
}

}  // namespace

void add_vault_lock_listener(std::string name, std::function<void()> listener) {
  LockListeners& l = lock_listeners();
  std::lock_guard lock(l.mutex);
  for (auto& [n, fn] : l.listeners) {
    if (n == name) {
      fn = std::move(listener);
      return;
    }
  }
  l.listeners.emplace_back(std::move(name), std::move(listener));
}

void remove_vault_lock_listener(std::string_view name) {
  LockListeners& l = lock_listeners();
  std::lock_guard lock(l.mutex);
  std::erase_if(l.listeners, [&](const auto& entry) { return entry.first == name; });
}

void MasterKeyVault::lock() {
  {
    std::lock_guard lock(key_mutex_);
    key_.reset();
  }
  {
    std::lock_guard lock(cache_mutex_);
    secrets_cache_.reset();
  }
  // Listeners are copied and run after the mutex is released, so one may add or remove listeners
  // without deadlocking. They run once the key and cache have been cleared.
  std::vector<std::function<void()>> to_run;
  {
    LockListeners& l = lock_listeners();
    std::lock_guard lock(l.mutex);
    for (const auto& entry : l.listeners) to_run.push_back(entry.second);
  }
  for (const auto& fn : to_run) fn();
}

bool MasterKeyVault::is_locked() const {
  std::lock_guard lock(key_mutex_);
  return !key_.has_value();
}

Result<std::filesystem::path> MasterKeyVault::secrets_data_dir() {
  auto dir = utils::find_quillmere_data_dir();
  if (!dir) return fail(std::string(utils::kDataDirNotFound));
  return *dir;
}

namespace {

std::mutex& global_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<MasterKeyVault>& global_slot() {
  static std::shared_ptr<MasterKeyVault> slot;
  return slot;
}

}  // namespace

std::shared_ptr<MasterKeyVault> init_global_vault() {
  std::lock_guard lock(global_mutex());
  auto& slot = global_slot();
  if (!slot) slot = std::make_shared<MasterKeyVault>();
  return slot;
}

std::shared_ptr<MasterKeyVault> global_vault() {
  std::lock_guard lock(global_mutex());
  // Null until init_global_vault has been called, so callers must test it.
  return global_slot();
}

}  // namespace quillmere::crypto
