// The watch tool through the tool dispatcher in a bound session: the readers' defaults, the
// answer's shape, a missing target at once, the window's cap, and the session's grant.
#include "session_fixture.h"

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::write_file;
using json = nlohmann::json;

class WatchTool : public testing::BoundSession {};

TEST_P(WatchTool, ReportsTheWindowsChangesPerFolder) {
  std::filesystem::create_directories(ws_ / "docs");
  // Files keep coming through most of the window, so some land in it however slowly it starts.
  std::jthread writer([&] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      write_file(ws_ / "docs" / ("d" + std::to_string(i)), "x");
    }
  });
  const json result = ok("watch_path", {{"relative_path", "."}, {"duration_ms", 2500}, {"recursive", "yes"}});
  writer.join();
  EXPECT_EQ(result["watched_path"], ".");
  EXPECT_EQ(result["duration_ms"], 2500);
  ASSERT_FALSE(result["dirs"].empty()) << result;
  EXPECT_EQ(result["dirs"][0]["dir"], (ws_ / "docs").string());
  EXPECT_GE(result["dirs"][0]["creates"], 1);
  EXPECT_LE(result["dirs"][0]["sample"].size(), 5u);
  EXPECT_GE(result["total_events"], result["dirs"][0]["creates"]);
}

TEST_P(WatchTool, MissingTargetAndBadParameters) {
  EXPECT_EQ(error("watch_path", {{"relative_path", "nope"}}),
            (json{{"error_type", "NotFound"}, {"path", "nope"}, {"message", "Watch target not found"}}));
  EXPECT_EQ(error("watch_path", json::object()),
            (json{{"error_type", "InvalidInput"},
                  {"param", "relative_path"},
                  {"message", "Missing required parameter: relative_path"}}));
  // Outside the bound folder: the path resolution refuses it before any watch.
  EXPECT_FALSE(call("watch_path", {{"relative_path", outside_.string()}}).success);
}

TEST_P(WatchTool, TheWindowIsCappedAndEndsWithTheCall) {
  std::stop_source stop;
  plugins::ToolCall c{.id = "c1", .plugin_id = "thimraeditor", .tool_name = "watch_path",
                      .parameters = codec::from_json(json{{"relative_path", "."}, {"duration_ms", 3600000}}),
                      .agent_id = "ada", .session_id = "s1"};
  std::jthread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  plugins::ToolResult r = plugins::dispatch_tool_call(nullptr, c, stop.get_token());
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(codec::to_plain_json(r.result)["duration_ms"], 60000);
}

// The watch itself does not depend on the confinement; its grant test is the executor's stat.
INSTANTIATE_TEST_SUITE_P(KernelLevel, WatchTool, ::testing::Values(executor::kernel_landlock_abi()),
                         executor::levels::level_name);

}  // namespace
}  // namespace quillmere::editor_plugin
