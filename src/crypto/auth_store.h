// The account file <data>/user/settings/auth.json: plain UTF-8 JSON holding one AuthStore.
// Written whole, pretty-printed with all eight keys in declared order (absent optionals as
// null), through the atomic write. Read strictly: the four required keys must be present with
// their types, a key that appears twice fails the parse, unknown keys are ignored, null reads
// as absent. A missing or damaged file reads as nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::crypto {

struct AuthStore {
  std::uint32_t version = 1;
  std::string password_hash;
  std::string key_salt;
  bool onboarding_complete = false;
  std::optional<std::string> stay_logged_in_device_id;
  std::optional<std::string> onboarding_bridge_device_id;
  std::optional<std::string> username;
  std::optional<std::string> first_name;

  bool operator==(const AuthStore&) const = default;
};

std::filesystem::path auth_path(const std::filesystem::path& data_dir);

// Parses the file's text; nothing when it is not a valid record.
std::optional<AuthStore> parse_auth(std::string_view text);

// The account of the data directory, or nothing. An interrupted password change is finished
// first, so the record read always matches the keys of the stored files.
std::optional<AuthStore> read_auth(const std::filesystem::path& data_dir);

// Failure: "Failed to serialize auth.json: {}", or the atomic write's text unchanged.
Status write_auth(const std::filesystem::path& data_dir, const AuthStore& auth);

// The exact bytes write_auth stores.
Result<std::string> serialize_auth(const AuthStore& auth);

// Whether an account exists (its file is present, readable or not).
bool account_exists(const std::filesystem::path& data_dir);

}  // namespace quillmere::crypto
