// Shared fixture of the user-module tests: a fresh data directory and home folder, the process
// vault created and locked, and helpers to unlock it with a test key and to read stored files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crypto/master_key.h"
#include "crypto/vault.h"
#include "support/temp_dir.h"

namespace quillmere::user::test {

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crypto::init_global_vault()->lock();
  }
  void TearDown() override { crypto::global_vault()->lock(); }

  static crypto::MasterKey test_key(std::uint8_t fill = 7) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return crypto::MasterKey(crypto::KeyView(bytes));
  }
  void unlock(std::uint8_t fill = 7) { crypto::global_vault()->unlock(test_key(fill)); }
  void lock() { crypto::global_vault()->lock(); }

  std::filesystem::path config_path() const { return data_.data() / "user/settings/user_config.json"; }
  std::string read(const std::filesystem::path& p) const { return testing::read_file(p); }
  void write(const std::filesystem::path& p, const std::string& text) const {
    std::filesystem::create_directories(p.parent_path());
    testing::write_file(p, text);
  }
  static bool is_sealed(const std::string& bytes) { return bytes.starts_with("QMENC1"); }

  testing::TempDataDir data_;
};

}  // namespace quillmere::user::test
