// Changing the password re-keys the whole instance (the crypto module's change_master_key); the
// caller emits catalog://updated after a success.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::user {

Status change_password(const std::string& old_password, const std::string& new_password);

// The lower-case hexadecimal SHA-256 digest of the password's UTF-8 bytes (64 characters).
// Unsalted, so it is never stored: the configuration's password_hash is always written as null.
std::string hash_password(std::string_view password);

}  // namespace quillmere::user
