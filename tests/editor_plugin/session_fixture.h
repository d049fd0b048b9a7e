// The editor tools against a chat session of agent "ada" bound to a workspace folder through the
// real session binder (see binder/bound_session.h): calls go through the tool dispatcher as the
// page sends them; the bound root is added there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "binder/bound_session.h"
#include "editor_plugin/plugin.h"

namespace quillmere::editor_plugin::testing {

namespace fs = std::filesystem;

class BoundSession : public binder::testing::BoundFolderSession {
 protected:
  void register_tools() override { editor_plugin::register_plugins(plugins::plugin_registry()); }

  // One call of agent "ada" in session "s1" (or another session, which has no executor).
  plugins::ToolResult call(const char* tool, nlohmann::json params, const char* session = "s1") {
    return call_tool("thimraeditor", tool, std::move(params), session);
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
};

inline nlohmann::json other(const std::string& message) { return {{"error_type", "Other"}, {"message", message}}; }

}  // namespace quillmere::editor_plugin::testing
