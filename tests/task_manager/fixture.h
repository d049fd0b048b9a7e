// A fresh data directory with the vault unlocked and the task database on it.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "crypto/password.h"
#include "crypto/vault.h"
#include "support/temp_dir.h"
#include "task_manager/task_database.h"

namespace quillmere::task_manager::testing {

inline crypto::MasterKey random_key() {
  std::array<std::uint8_t, crypto::kKeySize> bytes;
  crypto::secure_random(bytes.data(), bytes.size());
  return crypto::MasterKey(crypto::KeyView(bytes));
}

class TaskStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = crypto::init_global_vault();
    vault_->unlock(random_key());
    db_ = std::make_unique<TaskDatabase>(data_.located());
  }
  void TearDown() override {
    db_.reset();
    vault_->lock();
  }

  // Runs work on the database and waits for its answer.
  template <class F>
  auto with_store(F&& work) {
    return db_->run(std::forward<F>(work)).get();
  }

  // A task that the scheduler would fire: active, assigned, due at `next_fire_at`.
  Task make_task(const std::string& json) {
    auto request = codec::decode<NewTask>(*codec::parse(json));
    EXPECT_TRUE(request) << request.error();
    auto task = with_store([&](TaskManagerStore& s) { return s.create_task(*request); });
    EXPECT_TRUE(task) << task.error();
    return *task;
  }

  quillmere::testing::TempDataDir data_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  std::unique_ptr<TaskDatabase> db_;
};

}  // namespace quillmere::task_manager::testing
