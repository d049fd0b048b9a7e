// The scoped reads of an agent without Access Everywhere, through the real confined executor of a
// chat session bound to a workspace folder, at each Landlock level: what the executor reaches, its
// refusals in the agent's words, and the read cap, which holds on this road as on the direct one.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "binder/binder.h"
#include "codec/nlohmann_bridge.h"
#include "desktop_assistant/plugin.h"
#include "landlock_levels.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::write_file;

class ScopedReads : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
    base_ = fs::canonical(dir_.root());
    ws_ = base_ / "ws";
    fs::create_directories(ws_);
    fs::create_directories(base_ / "outside");
    binder_ = std::make_shared<binder::Binder>(std::make_shared<executor::ExecutorRegistry>(),
                                               executor::levels::engine_at_level(GetParam(), base_));
    desktop_assistant::register_plugins(plugins::plugin_registry());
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
  plugins::ToolResult call(const char* tool, json params, const char* session = "s1") {
    plugins::ToolCall c{.id = "c1", .plugin_id = "desktop-assistant", .tool_name = tool,
                        .parameters = codec::from_json(params), .agent_id = "ada", .session_id = session};
    return plugins::dispatch_tool_call(nullptr, c);
  }

  quillmere::testing::TempDataDir dir_;
  fs::path base_, ws_;
  std::shared_ptr<binder::Binder> binder_;
};

TEST_P(ScopedReads, TheSessionScopeDecidesWhatIsReachable) {
  write_file(ws_ / "a.txt", "caf\xe9 au lait");
  write_file(base_ / "outside/secret.txt", "no");
  auto read = call("read_file", {{"path", (ws_ / "a.txt").string()}});
  ASSERT_TRUE(read.success) << read.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(read.result), (json{{"content", "caf\xef\xbf\xbd au lait"}}));
  auto listed = call("list_directory", {{"path", ws_.string()}});
  ASSERT_TRUE(listed.success) << listed.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(listed.result)["count"], 1);

  const std::string outside_text =
      "Access denied: this path is outside your file scope (your workspaces and the granted folders — or anywhere, "
      "if the user grants Access Everywhere in the Desktop Assistant settings). Report this to the user and name "
      "what would fix it.";
  EXPECT_EQ(call("read_file", {{"path", (base_ / "outside/secret.txt").string()}}).error, outside_text);
  EXPECT_EQ(call("list_directory", {{"path", (base_ / "outside").string()}}).error, outside_text);
  EXPECT_TRUE(call("read_file", {{"path", (ws_ / "a.txt").string()}}, "s2").error->starts_with(
      "No file scope is bound for this session"));
}

TEST_P(ScopedReads, TheReadCapHoldsOnTheExecutorRoad) {
  write_file(ws_ / "cap.txt", std::string(524288, 'a'));
  write_file(ws_ / "over.txt", std::string(524289, 'a'));
  EXPECT_TRUE(call("read_file", {{"path", (ws_ / "cap.txt").string()}}).success);
  const std::string given = (ws_ / "over.txt").string();
  EXPECT_EQ(call("read_file", {{"path", given}}).error,
            fmt::format("File '{}' is 524289 bytes — over the 524288-byte read cap. Read a specific excerpt instead.",
                        given));
}

INSTANTIATE_TEST_SUITE_P(Levels, ScopedReads, ::testing::ValuesIn(::quillmere::executor::levels::escape_levels()),
                         ::quillmere::executor::levels::level_name);

}  // namespace
}  // namespace quillmere::desktop_assistant
