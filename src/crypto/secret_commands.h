// The operations on named secrets. Names beginning with "auth:" belong to the account (the
// saved login password): the UI commands and the shared synchronous functions refuse them, and
// only the account code reaches them, through the account_* functions below.
//
// UI commands (the vault from the application's managed state): set_secret, get_secret,
// has_secret, delete_secret, get_masked_secret. Synchronous functions for other subsystems use
// the process-wide vault; without one they fail with "Crypto vault not initialized." (and
// has_secret_sync gives false, as it does for every error).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/vault.h"
#include "utils/result.h"

namespace quillmere::crypto {

inline constexpr std::string_view kAccountSecretPrefix = "auth:";
inline constexpr std::string_view kReservedSecretName =
    "Secret names beginning with \"auth:\" are reserved for the account.";
// Setting or reading a secret under an empty or blank name is refused; deleting one is allowed,
// so that an entry stored under such a name by an older version can be removed.
inline constexpr std::string_view kBlankSecretName = "Secret name cannot be empty.";

Status set_secret(MasterKeyVault& vault, std::string_view key, std::string_view value);
Result<std::optional<std::string>> get_secret(MasterKeyVault& vault, std::string_view key);
Result<bool> has_secret(MasterKeyVault& vault, std::string_view key);
// True when a secret was removed, false when the name was absent.
Result<bool> delete_secret(MasterKeyVault& vault, std::string_view key);
Result<std::optional<std::string>> get_masked_secret(MasterKeyVault& vault, std::string_view key);

Result<std::optional<std::string>> get_secret_sync(std::string_view name);
bool has_secret_sync(std::string_view name);
Status set_secret_sync(std::string_view name, std::string_view value);
Result<bool> delete_secret_sync(std::string_view name);
Result<std::optional<std::string>> get_masked_secret_sync(std::string_view name);

// For the account code only: the same operations on the process-wide vault, for any name.
Result<std::optional<std::string>> account_get_secret_sync(std::string_view name);
Status account_set_secret_sync(std::string_view name, std::string_view value);
Result<bool> account_delete_secret_sync(std::string_view name);

}  // namespace quillmere::crypto
