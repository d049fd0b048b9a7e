// A data directory with an account and an unlocked vault, for the chat store's tests: sealed
// writes are the normal case, and a locked vault refuses plain writes.
#pragma once

// Records are built with designated initializers that leave optional fields out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "chat_store/session_paths.h"
#include "chat_store/store_hooks.h"
#include "crypto/auth_store.h"
#include "crypto/vault.h"
#include "ivra_chat/chat_message.h"
#include "support/temp_dir.h"

namespace quillmere::chat_store::testing {

inline constexpr const char* kPassword = "old password";

class StoreTest : public ::testing::Test {
 public:
  static ivra_chat::ChatMessage message(int i, std::string role = "user") {
    return ivra_chat::ChatMessage{.role = std::move(role),
                                  .content = "message " + std::to_string(i),
                                  .ts = std::to_string(1767139200 + i),
                                  .id = "m" + std::to_string(i)};
  }

 protected:
  void SetUp() override {
    install_store_hooks();
    vault_ = crypto::init_global_vault();
    // An account exists (so a locked vault refuses plain writes); the key is a fixed one here,
    // the password change test derives its own.
    quillmere::testing::write_file(crypto::auth_path(data()), "{\"version\":1}");
    key_ = std::make_unique<crypto::MasterKey>();
    for (size_t i = 0; i < crypto::kKeySize; ++i) key_->data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    unlock();
    session_ = session_dir(located(), "ava", "chat-1");
    std::filesystem::create_directories(session_);
  }
  void TearDown() override { vault_->lock(); }

  const std::filesystem::path& data() const { return data_.data(); }
  layout::DataDir located() const { return data_.located(); }
  void relock() { vault_->lock(); }
  void unlock() { vault_->unlock(crypto::MasterKey(key_->view())); }

  quillmere::testing::TempDataDir data_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  std::unique_ptr<crypto::MasterKey> key_;
  std::filesystem::path session_;
};

}  // namespace quillmere::chat_store::testing
