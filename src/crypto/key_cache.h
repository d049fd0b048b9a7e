// The OS-keyring copy of the master key, kept under a device id so that "stay logged in" and a
// resumed onboarding can unlock at start-up without the password. Entries live under the
// service "quillmere.desktop.local_auth" with the device id as account and the key in standard
// Base64 (44 characters) as the stored text.
//
// A key read back from the keyring is only trusted after it has been checked against the
// instance: remember_master_key_for_device also seals a check value (key_check.enc) under the
// key, and unlock_with_cached_key unlocks the vault only with a key that opens it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "crypto/keyring.h"
#include "crypto/master_key.h"
#include "utils/result.h"

namespace quillmere::crypto {

class MasterKeyVault;

inline constexpr std::string_view kKeyringService = "quillmere.desktop.local_auth";

// Failures: "Failed to init keyring entry: {}", "Failed to cache master key: {}".
Status cache_master_key_for_device(Keyring& keyring, KeyView key, std::string_view device_id);
Status cache_master_key_for_device(KeyView key, std::string_view device_id);

// The cached key when its text decodes strictly to exactly 32 bytes; nothing on any failure.
// The key is not checked against the instance: use unlock_with_cached_key to unlock with it.
std::optional<MasterKey> try_cached_master_key(Keyring& keyring, std::string_view device_id);
std::optional<MasterKey> try_cached_master_key(std::string_view device_id);

// Deletes the entry; a missing entry is success. Failure: "Failed to init keyring entry: {}".
Status clear_cached_master_key(Keyring& keyring, std::string_view device_id);
Status clear_cached_master_key(std::string_view device_id);

// <data>/user/settings/key_check.enc: a fixed text sealed under the master key.
std::filesystem::path key_check_path(const std::filesystem::path& data_dir);
Result<std::string> seal_key_check(KeyView key);
Status write_key_check(const std::filesystem::path& data_dir, KeyView key);

// Whether `key` is this instance's master key: it opens key_check.enc to the check text, or,
// when there is no check file, it opens secrets.enc. With neither file nothing proves the key,
// and the answer is false.
bool key_matches_instance(const std::filesystem::path& data_dir, KeyView key);

// Seals the check value under the key, then caches the key under the device id. Run it where
// the key is known to be right (after a password login or account creation), for example
// inside MasterKeyVault::with_master_key.
Status remember_master_key_for_device(Keyring& keyring, const std::filesystem::path& data_dir, KeyView key,
                                      std::string_view device_id);
Status remember_master_key_for_device(const std::filesystem::path& data_dir, KeyView key,
                                      std::string_view device_id);

// Reads the cached key of the device id and unlocks the vault with it only when it matches the
// instance. False (vault untouched) when there is no usable entry or the key is stale.
bool unlock_with_cached_key(MasterKeyVault& vault, Keyring& keyring, const std::filesystem::path& data_dir,
                            std::string_view device_id);
bool unlock_with_cached_key(MasterKeyVault& vault, const std::filesystem::path& data_dir,
                            std::string_view device_id);

}  // namespace quillmere::crypto
