// A chat session of agent "ada" bound to a workspace folder through the real session binder, so
// the editor tools' file operations run in the confined executor child, at a chosen Landlock
// level (the kernel's own, or a lower one through the level wrapper). Calls go through the tool
// dispatcher as the page sends them; the bound root is added there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "binder/binder.h"
#include "codec/nlohmann_bridge.h"
#include "editor_plugin/plugin.h"
#include "landlock_levels.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin::testing {

namespace fs = std::filesystem;

class BoundSession : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
    base_ = fs::canonical(dir_.root());
    ws_ = base_ / "ws";
    outside_ = base_ / "outside";
    fs::create_directories(ws_);
    fs::create_directories(outside_);
    binder_ = std::make_shared<binder::Binder>(std::make_shared<executor::ExecutorRegistry>(),
                                               executor::levels::engine_at_level(GetParam(), base_));
    editor_plugin::register_plugins(plugins::plugin_registry());
    plugins::set_session_bindings([b = binder_] {
      return plugins::SessionBindings{b->registry(), [b](const std::string& a, const std::string& s) {
                                        return b->session_root(a, s);
                                      }};
    });
    auto bound = binder_->bind_folder("ada", "s1", ws_.string());
    ASSERT_TRUE(bound) << bound.error();
  }
  void TearDown() override {
    plugins::set_session_bindings({});
    if (binder_) binder_->revoke_all();
  }

  // One call of agent "ada" in session "s1" (or another session, which has no executor).
  plugins::ToolResult call(const char* tool, nlohmann::json params, const char* session = "s1") {
    plugins::ToolCall c{.id = "c1", .plugin_id = "thimraeditor", .tool_name = tool,
                        .parameters = codec::from_json(params), .agent_id = "ada", .session_id = session};
    return plugins::dispatch_tool_call(nullptr, c);
  }
  // The result of a call that must succeed.
  nlohmann::json ok(const char* tool, nlohmann::json params) {
    plugins::ToolResult r = call(tool, std::move(params));
    EXPECT_TRUE(r.success) << tool << ": " << r.error.value_or("");
    return codec::to_plain_json(r.result);
  }
  // The error of a call that must fail, parsed (every editor tool error is a JSON object).
  nlohmann::json error(const char* tool, nlohmann::json params) {
    plugins::ToolResult r = call(tool, std::move(params));
    EXPECT_FALSE(r.success) << tool;
    return nlohmann::json::parse(r.error.value_or("null"), nullptr, false);
  }
  SandboxContext context() { return SandboxContext{*binder_->registry(), "ada", "s1"}; }

  quillmere::testing::TempDataDir dir_;
  fs::path base_, ws_, outside_;
  std::shared_ptr<binder::Binder> binder_;
};

inline nlohmann::json other(const std::string& message) { return {{"error_type", "Other"}, {"message", message}}; }

}  // namespace quillmere::editor_plugin::testing

#define QM_BOUND_SESSION_LEVELS(Suite)                                                                \
  INSTANTIATE_TEST_SUITE_P(Levels, Suite, ::testing::ValuesIn(::quillmere::executor::levels::escape_levels()), \
                           ::quillmere::executor::levels::level_name)
