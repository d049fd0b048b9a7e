#include "crypto/vault.h"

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
  secrets_cache_.reset();
}

void MasterKeyVault::lock() {
  {
    std::lock_guard lock(key_mutex_);
    key_.reset();
  }
  std::lock_guard lock(cache_mutex_);
  secrets_cache_.reset();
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
  return global_slot();
}

}  // namespace quillmere::crypto
