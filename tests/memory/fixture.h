// A fresh data directory with the vault unlocked, and the memory of one agent on it.
#pragma once

#include <array>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "crypto/password.h"
#include "crypto/vault.h"
#include "memory/memory_database.h"
#include "support/temp_dir.h"

namespace quillmere::memory::testing {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crypto::secure_random(master_.data(), master_.size());
    vault_ = crypto::init_global_vault();
    vault_->unlock(crypto::MasterKey(crypto::KeyView(master_)));
  }
  void TearDown() override {
    close_memory_databases();
    vault_->lock();
  }

  // Runs work(MemoryStore&) on the agent's memory and gives its result.
  template <class F>
  auto with_store(F&& work, std::string agent = "ivra") {
    return with_memory_store(data_.located(), agent, std::forward<F>(work));
  }
  // Runs one SQL script on the agent's memory (a fixture, or a fault planted for a test).
  void exec(const std::string& sql, std::string agent = "ivra") {
    auto st = with_store([&](MemoryStore& s) { return s.connection().exec_script(sql); }, agent);
    ASSERT_TRUE(st) << st.error();
  }
  std::int64_t count(const std::string& sql, std::string agent = "ivra") {
    auto n = with_store(
        [&](MemoryStore& s) -> Result<std::int64_t> {
          auto q = s.connection().prepare(sql);
          if (!q) return fail(q.error());
          auto row = q->step();
          if (!row) return fail(row.error());
          return q->column_int64(0);
        },
        agent);
    EXPECT_TRUE(n) << n.error();
    return n.value_or(-1);
  }

  quillmere::testing::TempDataDir data_;
  std::array<std::uint8_t, crypto::kKeySize> master_{};
  std::shared_ptr<crypto::MasterKeyVault> vault_;
};

}  // namespace quillmere::memory::testing
