// The memory's commands through the headless command runner: what the window gets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::memory {
namespace {

using Json = nlohmann::json;

using quillmere::testing::call;

TEST(MemoryFlow, CommandsAnswerThroughTheRunner) {
  EXPECT_TRUE(quillmere::testing::qm_invoke_lists({"memory_status", "memory_ingest_session"}));
  quillmere::testing::TempDataDir dir;
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(), {
                      call("memory_ingest_session", {{"sessionId", "nope"}}),
                      call("memory_status", {{"agentname", "ivra"}}),
                      call("memory_status", {{"agentname", "../x"}}),
                  });
  ASSERT_EQ(ran.answers.size(), 3u);
  EXPECT_EQ(ran.answers[0], Json({{"error", "Session not found: nope"}}));
  // Without a login the vault is locked: the memory does not open, and the status says so.
  const Json& status = ran.answers[1]["ok"];
  EXPECT_EQ(status["total_entries"], 0) << ran.answers[1].dump();
  EXPECT_EQ(status["model"]["state"], "absent");
  EXPECT_FALSE(status["store_error"].is_null());
  EXPECT_NE(ran.answers[2]["ok"]["store_error"].get<std::string>().find("Invalid agent id"), std::string::npos)
      << ran.answers[2].dump();
}

}  // namespace
}  // namespace quillmere::memory
