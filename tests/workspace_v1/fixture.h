// A fresh instance for workspace tests: a temporary data directory and home folder, and the
// process vault, unlocked as for a logged-in user (tests of the locked paths lock it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/vault.h"
#include "support/temp_dir.h"
#include "workspace_v1/lifecycle.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1::testing {

namespace fs = std::filesystem;

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = crypto::init_global_vault();
    vault_->lock();
    for (size_t i = 0; i < crypto::kKeySize; ++i) key_.data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    unlock();
  }
  void TearDown() override { vault_->lock(); }

  void unlock() { vault_->unlock(crypto::MasterKey(key_.view())); }
  void lock() { vault_->lock(); }
  // Makes the instance own an account, so nothing personal is written in the clear any more.
  void create_account() {
    quillmere::testing::write_file(data() / "user/settings/auth.json", "{\"version\":1}");
  }

  const fs::path& data() const { return dir_.data(); }
  layout::DataDir located() const { return dir_.located(); }
  const fs::path& home() const { return dir_.home(); }
  fs::path place(const std::string& rel) const { return dir_.root() / "places" / rel; }

  // Creates a workspace and gives its marker (the test fails when creation fails).
  WorkspaceMarker create(const fs::path& folder, std::optional<std::string> parent = std::nullopt,
                         std::optional<std::string> type = std::nullopt) {
    auto m = create_workspace_sync(folder.string(), std::nullopt, type, parent, false);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : WorkspaceMarker{};
  }

  quillmere::testing::TempDataDir dir_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  crypto::MasterKey key_;
};

}  // namespace quillmere::workspace_v1::testing
