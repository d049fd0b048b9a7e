// The compaction, handoff and title commands through the headless command runner.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::compaction {
namespace {

using Json = nlohmann::json;

using quillmere::testing::call;

// Sends five commands in one run on a fresh data directory and checks the answers by position. The
// session is created first because the next three commands use it. A command's own result sits
// under the runner's "ok" key, so a refusal appears as an error inside it.
TEST(CompactionFlow, CommandsAnswerThroughTheRunner) {
  EXPECT_TRUE(quillmere::testing::qm_invoke_lists({"compact_session", "read_session_handoff", "generate_session_title"}));
  quillmere::testing::TempDataDir dir;
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(), {
                      call("ensure_chat_session", {{"req", {{"session_id", "s1"}, {"agentname", "ava"}, {"label", "L"}}}}),
                      call("compact_session", {{"req", {{"session_id", " s1 "}}}}),
                      call("read_session_handoff", {{"req", {{"session_id", "s1"}, {"agentname", "bob"}}}}),
                      call("generate_session_title", {{"sessionId", "s1"}}),
                      call("compact_session", {{"req", {{"session_id", "zz"}}}}),
                  });
  ASSERT_EQ(ran.answers.size(), 5u);
  const Json& empty = ran.answers[1]["ok"];
  EXPECT_EQ(empty["ok"], true) << empty.dump();
  // The session has no messages, so the command succeeds without a provider being set up.
  EXPECT_EQ(empty["data"]["messages_removed"], 0);
  EXPECT_EQ(empty["data"]["handoff_written"], false);
  // The session belongs to "ava", so asking as "bob" is refused.
  EXPECT_EQ(ran.answers[2]["ok"]["error"]["code"], "FORBIDDEN");
  EXPECT_EQ(ran.answers[3], Json({{"ok", nullptr}}));  // no user message yet
  EXPECT_EQ(ran.answers[4]["ok"]["error"]["message"], "Session 'zz' not found.");
}

}  // namespace
}  // namespace quillmere::compaction
