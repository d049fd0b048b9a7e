/*
 * Keeps a copy of the master key in a keyring and unlocks the vault with it after proving that it
 * fits the data directory. Remembering a key writes a sealed check file and then the keyring
 * entry; unlocking reads the entry, tests the key against that file and only then hands it to the
 * vault. Work on the sealed files runs under SealedIoGuard. The overloads without a keyring
 * argument forward to the default one.
 */
#include "crypto/key_cache.h"

#include <cstring>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "crypto/atomic_write.h"
#include "crypto/base64.h"
#include "crypto/blob.h"
#include "crypto/rekey_journal.h"
#include "crypto/sealed_io_gate.h"
#include "crypto/secret_store.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"

namespace quillmere::crypto {

namespace fs = std::filesystem;

namespace {

// Existing check files hold this exact text; changing it would make key_matches_instance refuse
// the right key for them.
constexpr std::string_view kKeyCheckText = "quillmere master key check v1";

// Wipes a text that held key material when it goes out of scope.
struct WipeOnExit {
  // A reference, so the guard must be declared after the string it wipes, to be destroyed before
  // it.
  std::string& text;
  ~WipeOnExit() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

Status cache_master_key_for_device(Keyring& keyring, KeyView key, std::string_view device_id) {
  if (auto st = keyring.open_entry(kKeyringService, device_id); !st) {
    return fail(fmt::format("Failed to init keyring entry: {}", st.error()));
  }
  std::string text = base64_encode({reinterpret_cast<const char*>(key.data()), key.size()});
  WipeOnExit wipe{text};
  if (auto st = keyring.set_password(kKeyringService, device_id, text); !st) {
    return fail(fmt::format("Failed to cache master key: {}", st.error()));
  }
  return {};
}

Status cache_master_key_for_device(KeyView key, std::string_view device_id) {
  return cache_master_key_for_device(*default_keyring(), key, device_id);
}

std::optional<MasterKey> try_cached_master_key(Keyring& keyring, std::string_view device_id) {
  if (!keyring.open_entry(kKeyringService, device_id)) return std::nullopt;
  auto text = keyring.get_password(kKeyringService, device_id);
  if (!text) return std::nullopt;
  WipeOnExit wipe_text{*text};
  auto bytes = base64_decode(*text);
  if (!bytes) return std::nullopt;
  WipeOnExit wipe_bytes{*bytes};
  // Strict decoding does not fix the length: "AAAA" decodes to 3 bytes, and the copy below would
  // read past them.
  if (bytes->size() != kKeySize) return std::nullopt;
  MasterKey key;
  std::memcpy(key.data(), bytes->data(), kKeySize);
  return key;
}

std::optional<MasterKey> try_cached_master_key(std::string_view device_id) {
  return try_cached_master_key(*default_keyring(), device_id);
}

Status clear_cached_master_key(Keyring& keyring, std::string_view device_id) {
  if (auto st = keyring.open_entry(kKeyringService, device_id); !st) {
    return fail(fmt::format("Failed to init keyring entry: {}", st.error()));
  }
  (void)keyring.delete_password(kKeyringService, device_id);
  return {};
}

Status clear_cached_master_key(std::string_view device_id) {
  return clear_cached_master_key(*default_keyring(), device_id);
}

fs::path key_check_path(const fs::path& data_dir) { return data_dir / "user" / "settings" / "key_check.enc"; }

Result<std::string> seal_key_check(KeyView key) { return encrypt_bytes(kKeyCheckText, key); }

Status write_key_check(const fs::path& data_dir, KeyView key) {
  SealedIoGuard gate;
  auto blob = seal_key_check(key);
  if (!blob) return fail(blob.error());
  return atomic_write_to_path(key_check_path(data_dir), *blob);
}

bool key_matches_instance(const fs::path& data_dir, KeyView key) {
  // unlock_with_cached_key already holds a guard when it calls this, so the guard has to allow
  // nesting on one thread.
  SealedIoGuard gate;
  std::error_code ec;
  const fs::path check = key_check_path(data_dir);
  // An existing check file decides alone: if it cannot be read or opened, the answer is false,
  // without falling back to the secrets file.
  if (fs::exists(check, ec)) {
    auto bytes = fsio::read_file(check);
    if (!bytes) return false;
    auto plain = decrypt_bytes(*bytes, key);
    return plain && *plain == kKeyCheckText;
  }
  const fs::path secrets = secrets_path(data_dir);
  if (fs::exists(secrets, ec)) {
    auto bytes = fsio::read_file(secrets);
    // Opening is proof enough, since the GCM tag verifies only under the sealing key; the content
    // is discarded. A file that is not a blob fails the header check and proves nothing.
    return bytes && decrypt_bytes(*bytes, key).has_value();
  }
  return false;
}

Status remember_master_key_for_device(Keyring& keyring, const fs::path& data_dir, KeyView key,
                                      std::string_view device_id) {
  // The check value goes first, so if writing it fails no key is cached that the instance could
  // not confirm.
  if (auto st = write_key_check(data_dir, key); !st) return st;
  return cache_master_key_for_device(keyring, key, device_id);
}

Status remember_master_key_for_device(const fs::path& data_dir, KeyView key, std::string_view device_id) {
  return remember_master_key_for_device(*default_keyring(), data_dir, key, device_id);
}

bool unlock_with_cached_key(MasterKeyVault& vault, Keyring& keyring, const fs::path& data_dir,
                            std::string_view device_id) {
  // Runs before the key is read and tested, so both see the state that recovery leaves. Whether a
  // committed change is still pending is asked again below, under the guard.
  recover_interrupted_rekey(data_dir);
  auto key = try_cached_master_key(keyring, device_id);
  if (!key) return false;
  // From the check to the unlock no password change may run: one finishing in between would
  // leave the vault holding a key that no password derives any more.
  SealedIoGuard no_rekey;
  if (committed_rekey_pending(data_dir)) return false;  // the vault stays locked until it is applied
  if (!key_matches_instance(data_dir, key->view())) return false;
  // The key is moved into the vault, so the check through its view has to come before this.
  vault.unlock(std::move(*key));
  return true;
}

bool unlock_with_cached_key(MasterKeyVault& vault, const fs::path& data_dir, std::string_view device_id) {
  return unlock_with_cached_key(vault, *default_keyring(), data_dir, device_id);
}

}  // namespace quillmere::crypto
