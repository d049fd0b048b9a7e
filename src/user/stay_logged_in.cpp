#include "user/stay_logged_in.h"

#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/password.h"
#include "crypto/vault.h"
#include "user/file_lock.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::user {

Status set_stay_logged_in(bool enabled) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  FileUpdateLock lock(crypto::auth_path(data->path()));
  auto record = crypto::read_auth(data->path());
  if (!record) return fail("auth.json not found.");
  if (enabled) {
    const std::string device_id = crypto::generate_device_id();
    auto vault = crypto::global_vault();
    if (!vault) return fail("Vault not initialized.");
    auto cached = vault->with_master_key(
        [&](crypto::KeyView key) { return crypto::remember_master_key_for_device(data->path(), key, device_id); });
    if (!cached) return fail(cached.error());
    const std::optional<std::string> previous = record->stay_logged_in_device_id;
    record->stay_logged_in_device_id = device_id;
    if (auto written = crypto::write_auth(data->path(), *record); !written) return written;
    // The entry of a previous id is no longer named by the record; nothing would ever read or
    // delete it again, so it goes now (only now: while the write could still fail, the record
    // on disk still names it).
    if (previous && *previous != device_id) (void)crypto::clear_cached_master_key(*previous);
    return {};
  } else {
    if (record->stay_logged_in_device_id) (void)crypto::clear_cached_master_key(*record->stay_logged_in_device_id);
    record->stay_logged_in_device_id.reset();
  }
  return crypto::write_auth(data->path(), *record);
}

Result<bool> is_stay_logged_in_enabled() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto record = crypto::read_auth(data->path());
  return record && record->stay_logged_in_device_id.has_value();
}

Result<bool> try_stay_logged_in_unlock() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto record = crypto::read_auth(data->path());
  if (!record || !record->stay_logged_in_device_id) return false;
  if (!crypto::try_cached_master_key(*record->stay_logged_in_device_id)) return false;
  auto vault = crypto::global_vault();
  if (!vault) return fail("Vault not initialized.");
  // Only a key that opens this instance is installed: a stale entry (an older instance under
  // the same data directory) must not unlock the vault with a wrong key.
  return crypto::unlock_with_cached_key(*vault, data->path(), *record->stay_logged_in_device_id);
}

}  // namespace quillmere::user
