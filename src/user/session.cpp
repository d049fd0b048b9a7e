#include "user/session.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "crypto/auth_store.h"
#include "crypto/password.h"
#include "crypto/rekey_journal.h"
#include "crypto/sealed_io_gate.h"
#include "crypto/secret_commands.h"
#include "crypto/vault.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::user {

Result<bool> login(const std::string& password) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  // From reading the account to installing the key, no password change may run: one finishing in
  // between would leave the vault holding the old key, and whatever is sealed next would be
  // sealed under a key that no password derives any more. A change that has begun waits; one
  // that finished first is seen in the record, and the old password then fails. A change that a
  // crash cut short is settled first (that needs the gate to itself).
  if (auto settled = crypto::recover_interrupted_rekey(data->path());
      !settled && crypto::committed_rekey_pending(data->path())) {
    // Unlocking now would seal new data under a key that the pending replacement overwrites.
    return fail(fmt::format("The last password change could not be finished: {}", settled.error()));
  }
  crypto::SealedIoGuard no_rekey;
  auto record = crypto::read_auth(data->path());
  if (!record) return fail("auth.json not found — onboarding not complete.");
  // The cheap rejection first: a wrong password costs one Argon2id run and changes nothing.
  if (!crypto::verify_password(password, record->password_hash)) return false;
  auto salt = crypto::decode_salt(record->key_salt);
  if (!salt) return fail(salt.error());
  auto key = crypto::derive_master_key(password, *salt);
  if (!key) return fail(key.error());
  auto vault = crypto::global_vault();
  if (!vault) return fail("Global vault not initialized.");  // the key wipes itself
  vault->unlock(std::move(*key));
  if (auto stored = crypto::account_set_secret_sync(kSavedPasswordSecret, password); !stored)
    spdlog::warn("Failed to store saved password on login: {}", stored.error());
  return true;
}

Result<LogoutPrefill> logout() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  LogoutPrefill prefill;
  auto record = crypto::read_auth(data->path());
  if (record && record->username) prefill.username = *record->username;
  if (record && record->stay_logged_in_device_id) {
    // Read before the lock: the secret needs the master key.
    auto saved = crypto::account_get_secret_sync(kSavedPasswordSecret);
    if (saved && *saved) prefill.saved_password = std::string(**saved);
  }
  if (auto vault = crypto::global_vault()) vault->lock();
  return prefill;
}

Result<LoginInfo> get_login_info() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  auto record = crypto::read_auth(data->path());
  if (!record) return fail("auth.json not found.");
  return LoginInfo{record->username.value_or(""), record->first_name.value_or("")};
}

Result<bool> is_account_created() {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return crypto::read_auth(data->path()).has_value();
}

bool is_session_unlocked() {
  auto vault = crypto::global_vault();
  return vault && !vault->is_locked();
}

}  // namespace quillmere::user
