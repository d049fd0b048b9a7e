// The process's vault opened with a fixed test key (byte i is i + seed), for tests that seal
// files and lock the vault again. Unlocked on construction; locked again when the test ends, so a
// failing test never leaves it open for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/master_key.h"
#include "crypto/vault.h"

namespace quillmere::agents::testing {

class TestVault {
 public:
  explicit TestVault(std::uint8_t seed) : vault_(crypto::init_global_vault()) {
    for (std::size_t i = 0; i < crypto::kKeySize; ++i) key_.data()[i] = static_cast<std::uint8_t>(i + seed);
    unlock();
  }
  ~TestVault() { lock(); }
  TestVault(const TestVault&) = delete;
  TestVault& operator=(const TestVault&) = delete;

  void unlock() { vault_->unlock(crypto::MasterKey(key_.view())); }
  void lock() { vault_->lock(); }

 private:
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  crypto::MasterKey key_;
};

}  // namespace quillmere::agents::testing
