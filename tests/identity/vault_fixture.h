// A fresh data directory with the process's vault, locked at the start; unlock() opens it with
// a fixed key and create_account() makes the instance one whose personal files must be sealed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "crypto/auth_store.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/vault.h"
#include "support/temp_dir.h"

namespace quillmere::identity {

class VaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = crypto::init_global_vault();
    vault_->lock();
    for (std::size_t i = 0; i < crypto::kKeySize; ++i) key_.data()[i] = static_cast<std::uint8_t>(i * 3 + 7);
  }
  void TearDown() override { vault_->lock(); }
  void unlock() { vault_->unlock(crypto::MasterKey(key_.view())); }
  void create_account() { quillmere::testing::write_file(crypto::auth_path(dir_.data()), "{\"version\":1}"); }
  const std::filesystem::path& data() const { return dir_.data(); }
  layout::DataDir located() const { return dir_.located(); }
  void put(const std::filesystem::path& rel, const std::string& text) {
    quillmere::testing::write_file(dir_.data() / rel, text);
  }
  std::string raw(const std::filesystem::path& rel) const { return quillmere::testing::read_file(dir_.data() / rel); }

  quillmere::testing::TempDataDir dir_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  crypto::MasterKey key_;
};

}  // namespace quillmere::identity
