// Test fixture: an instance with an account under a real password (its auth file, a secrets
// file and a key check sealed with the key the password derives) and the vault unlocked with
// that key, so that a real password change runs over whatever a test adds to it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/keyring.h"
#include "crypto/password.h"
#include "crypto/secret_store.h"
#include "crypto/vault.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

class PasswordAccountTest : public ::testing::Test {
 protected:
  static constexpr const char* kOld = "old password";
  static constexpr const char* kNew = "new password";

  void SetUp() override {
    vault_ = crypto::init_global_vault();
    const crypto::Salt salt = crypto::random_salt();
    crypto::AuthStore auth{1, *crypto::hash_password(kOld), crypto::encode_salt(salt), true, std::nullopt,
                           std::nullopt, "ana", "Ana"};
    ASSERT_TRUE(crypto::write_auth(data(), auth));
    crypto::MasterKey key = std::move(*crypto::derive_master_key(kOld, salt));
    ASSERT_TRUE(crypto::EncryptedStore(crypto::secrets_path(data()), {{"provider:x", "k"}}).save(key.view()));
    ASSERT_TRUE(crypto::write_key_check(data(), key.view()));
    old_master_ = crypto::MasterKey(key.view());
    vault_->unlock(std::move(key));
  }
  void TearDown() override { vault_->lock(); }
  const std::filesystem::path& data() const { return data_.data(); }
  layout::DataDir located() const { return data_.located(); }

  // The master key `password` derives under the account's current salt.
  crypto::MasterKey master_for(const char* password) {
    auto auth = crypto::read_auth(data());
    return std::move(*crypto::derive_master_key(password, *crypto::decode_salt(auth->key_salt)));
  }

  TempDataDir data_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  crypto::InMemoryKeyring keyring_;
  crypto::MasterKey old_master_;
};

}  // namespace quillmere::testing
