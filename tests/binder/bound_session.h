// A chat session of agent "ada" bound to the folder "ws" of a fresh data directory through the
// real session binder, so the tools' file operations run in the confined executor child, at a
// chosen Landlock level (the kernel's own, or a lower one through the level wrapper). The tool
// dispatcher reaches the binder's sessions; "outside", beside "ws", is bound to nothing. A fixture
// derives from it and registers the plugins whose tools it calls.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "binder/binder.h"
#include "codec/nlohmann_bridge.h"
#include "landlock_levels.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"
#include "support/temp_dir.h"

namespace quillmere::binder::testing {

// Hands the sessions of `binder` (their executors, bound roots, whitelists and the program their
// confined children start from) to the tool dispatcher.
inline void dispatch_through(const std::shared_ptr<Binder>& binder) {
  plugins::set_session_bindings([b = binder] {
    return plugins::SessionBindings{b->registry(),
                                    [b](const std::string& a, const std::string& s) { return b->session_root(a, s); },
                                    [b](const std::string& a, const std::string& s) { return b->whitelist(a, s); },
                                    b->executable()};
  });
}

class BoundFolderSession : public ::testing::TestWithParam<int> {
 protected:
  // Registers the plugins whose tools the test calls.
  virtual void register_tools() = 0;

  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
    base_ = std::filesystem::canonical(dir_.root());
    ws_ = base_ / "ws";
    outside_ = base_ / "outside";
    std::filesystem::create_directories(ws_);
    std::filesystem::create_directories(outside_);
    binder_ = std::make_shared<Binder>(std::make_shared<executor::ExecutorRegistry>(),
                                       executor::levels::engine_at_level(GetParam(), base_));
    register_tools();
    dispatch_through(binder_);
    auto bound = binder_->bind_folder("ada", "s1", ws_.string());
    ASSERT_TRUE(bound) << bound.error();
  }
  void TearDown() override {
    plugins::set_session_bindings({});
    if (binder_) binder_->revoke_all();
  }

  // One call of `plugin`'s `tool` by agent "ada" in session "s1" (or another session, which has
  // no executor), through the dispatcher as the page sends it.
  plugins::ToolResult call_tool(const char* plugin, const char* tool, nlohmann::json params, const char* session = "s1") {
    plugins::ToolCall c{.id = "c1", .plugin_id = plugin, .tool_name = tool,
                        .parameters = codec::from_json(params), .agent_id = "ada", .session_id = session};
    return plugins::dispatch_tool_call(nullptr, c);
  }

  quillmere::testing::TempDataDir dir_;
  std::filesystem::path base_, ws_, outside_;
  std::shared_ptr<Binder> binder_;
};

}  // namespace quillmere::binder::testing

#define QM_BOUND_SESSION_LEVELS(Suite)                                                                \
  INSTANTIATE_TEST_SUITE_P(Levels, Suite, ::testing::ValuesIn(::quillmere::executor::levels::escape_levels()), \
                           ::quillmere::executor::levels::level_name)
