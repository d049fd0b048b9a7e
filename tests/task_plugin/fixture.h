// A fresh data directory with the vault unlocked, the task database on it, and the task-manager
// plugin called as the dispatcher calls it.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "codec/codec.h"
#include "crypto/password.h"
#include "crypto/vault.h"
#include "support/temp_dir.h"
#include "task_manager/task_database.h"
#include "task_plugin/access.h"
#include "task_plugin/plugin.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"
#include "workspace_v1/sealed_json.h"

namespace quillmere::task_plugin::testing {

// Gives each test its own data directory and a vault unlocked with a fresh random key, then calls
// tools through execute_tool with handle_. run returns the raw outcome; ok and refused wrap it and
// fail the test when the outcome is the other one. The remaining helpers prepare or inspect state
// behind the tools' back: access files, memberships and rows in the store. A derived SetUp must
// call this one first.
class TaskPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = crypto::init_global_vault();
    std::array<std::uint8_t, crypto::kKeySize> bytes;
    crypto::secure_random(bytes.data(), bytes.size());
    vault_->unlock(crypto::MasterKey(crypto::KeyView(bytes)));
  }
  // The databases are closed while the vault is still unlocked and the directory still exists, as
  // members are destroyed after TearDown.
  void TearDown() override {
    task_manager::close_task_databases();
    vault_->lock();
  }

  const std::filesystem::path& data() const { return data_.data(); }
  layout::DataDir located() const { return data_.located(); }

  // One tool call; the outcome's value or error.
  Result<codec::Value> run(const std::string& tool, const std::string& params = "{}",
                           std::optional<std::string> agent = "ivra") {
    auto parsed = codec::parse(params);
    EXPECT_TRUE(parsed) << params;
    return execute_tool(handle_.get(), tool, *parsed, agent).second;
  }
  // The checks are EXPECT and not ASSERT because ASSERT needs a function returning void. After a
  // failure the caller goes on with an empty value.
  codec::Value ok(const std::string& tool, const std::string& params = "{}", const std::string& agent = "ivra") {
    auto r = run(tool, params, agent);
    EXPECT_TRUE(r) << tool << ": " << r.error();
    return r ? *r : codec::Value();
  }
  std::string refused(const std::string& tool, const std::string& params = "{}", const std::string& agent = "ivra") {
    auto r = run(tool, params, agent);
    EXPECT_FALSE(r) << tool << " answered " << (r ? codec::write_compact(*r) : "");
    return r ? std::string() : r.error();
  }

  // Writes the agent's access file as given (no check), as a torn or hand-edited file would be.
  void write_config(const std::string& agent, const std::string& text) {
    std::filesystem::create_directories(config_path(located(), agent).parent_path());
    quillmere::testing::write_file(config_path(located(), agent), text);
  }
  // The agent is a member of these workspaces.
  void members(const std::string& agent, std::vector<std::string> ids) {
    workspace_v1::AgentWorkspaceIndex index;
    index.version = 1;
    index.by_agent[agent] = std::move(ids);
    ASSERT_TRUE(workspace_v1::write_encrypted_json(workspace_v1::agent_index_path(data_.located()), index));
  }

  // get() waits for the work to finish, so callers may capture their locals by reference.
  template <class F>
  auto with_store(F&& work) {
    return task_manager::task_database(data_.located())->run(std::forward<F>(work)).get();
  }
  task_manager::Task make_task(const std::string& json) {
    auto request = codec::decode<task_manager::NewTask>(*codec::parse(json));
    EXPECT_TRUE(request) << request.error();
    auto task = with_store([&](task_manager::TaskManagerStore& s) { return s.create_task(*request); });
    EXPECT_TRUE(task) << task.error();
    return task ? *task : task_manager::Task{};
  }
  // The result has two layers, a store error and an absent task. Both fail the test and yield an
  // empty task.
  task_manager::Task stored_task(const std::string& id) {
    auto task = with_store([&](task_manager::TaskManagerStore& s) { return s.get_task(id); });
    EXPECT_TRUE(task && *task);
    return task && *task ? **task : task_manager::Task{};
  }

  static std::string text(const codec::Value& v) { return codec::write_compact(v); }

  // Declared first, so destroyed last: handle_ and vault_ are released before the directory object
  // goes.
  quillmere::testing::TempDataDir data_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
};

}  // namespace quillmere::task_plugin::testing
