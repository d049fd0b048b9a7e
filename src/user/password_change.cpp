#include "user/password_change.h"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "crypto/rekey.h"
#include "user/session.h"

namespace quillmere::user {

Status change_password(const std::string& old_password, const std::string& new_password) {
  // The saved login password is the password: it changes with it, in the same change.
  return crypto::change_master_key(old_password, new_password, {kSavedPasswordSecret});
}

std::string hash_password(std::string_view password) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace quillmere::user
