// A session's life through the headless runner, the program's own command table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::chat_store {
namespace {

using Json = nlohmann::json;

// Runs one chat session from creation to binding as a single batch of commands through the
// headless runner, then checks the answers by their position in the batch. The helper here wraps a
// request as the `req` argument; commands that take their arguments directly, such as sessionId,
// are written out in full. Later calls build on what earlier ones stored, so the order of the
// batch is part of the test. Two calls are meant to fail, and the ones after them show that the
// session is still usable.
Json call(const char* cmd, Json req) { return {{"cmd", cmd}, {"args", {{"req", std::move(req)}}}}; }

TEST(ChatStoreFlow, ThroughTheHeadlessRunner) {
  quillmere::testing::TempDataDir dd;
  // Checks the command table first, so a missing command fails here and not as a puzzling answer
  // later.
  ASSERT_TRUE(quillmere::testing::qm_invoke_lists(
      {"ensure_chat_session", "load_chat_session", "load_chat_session_page", "persist_user_message",
       "persist_assistant_message", "update_message_ask_user", "truncate_chat_session", "set_session_elevated_access"}));
  // The checks below use indexes into this list: inserting or moving a call shifts them. The
  // ask_user edit (3) needs message a1 from call 2, and the page (4) must follow the edit to show
  // it.
  const std::vector<Json> calls = {
      call("ensure_chat_session", {{"session_id", "s1"}, {"agent_id", "ava"}, {"label", "Trip"}}),
      call("persist_user_message", {{"session_id", "s1"}, {"content", " hi "}, {"id", "u1"}}),
      call("persist_assistant_message",
           {{"session_id", "s1"}, {"content", "hello"}, {"id", "a1"}, {"prompt_tokens", 3}, {"completion_tokens", 4}}),
      call("update_message_ask_user", {{"session_id", "s1"}, {"agentname", "ava"}, {"message_id", "a1"},
                                       {"ask_user", {{"q", "?"}}}}),
      call("load_chat_session_page", {{"session_id", "s1"}, {"offset", 0}, {"limit", 10}}),
      call("get_session_usage", {{"session_id", "s1"}}),
      call("persist_user_message", {{"session_id", "s1"}}),
      call("set_session_elevated_access", {{"session_id", "s1"}, {"agentname", "ava"}, {"file_access", "root"}}),
      call("load_chat_session", {{"session_id", "s1"}}),
      {{"cmd", "append_session_action_events"},
       {"args", {{"sessionId", "s1"}, {"agentname", "ava"},
                 {"events", Json::array({{{"kind", "duty_outcome"}, {"verdict", "pass"}}})}}}},
      {{"cmd", "get_session_action_log"}, {"args", {{"sessionId", "s1"}, {"agentname", "ava"}}}},
      {{"cmd", "save_chat_cache"}, {"args", {{"sessionId", "s1"}, {"payload", "{\"t\":1}"}}}},
      {{"cmd", "load_chat_cache"}, {"args", {{"sessionId", "s1"}}}},
      {{"cmd", "set_chat_workspace_binding"}, {"args", {{"sessionId", "s1"}, {"ephemeralFolderPath", "/tmp/x"}}}},
  };
  auto ran = quillmere::testing::run_qm_invoke(dd.root(), calls);
  // Calls 6 and 7 fail, yet the run ends with 0: a refused call is an `error` answer in its own
  // slot.
  ASSERT_EQ(ran.status, 0);
  ASSERT_EQ(ran.answers.size(), calls.size());
  const auto& a = ran.answers;
  EXPECT_EQ(a[0]["ok"]["data"], (Json{{"created", true}, {"existed", false}, {"session_id", "s1"}})) << a[0];
  EXPECT_EQ(a[1]["ok"]["data"]["persisted"], true) << a[1];
  EXPECT_EQ(a[3]["ok"]["data"]["updated"], true) << a[3];
  const Json page = a[4]["ok"]["data"];
  ASSERT_EQ(page["messages"].size(), 2u) << a[4];
  // Sent as " hi " and stored trimmed.
  EXPECT_EQ(page["messages"][0]["content"], "hi");
  EXPECT_EQ(page["messages"][1]["ask_user"], (Json{{"q", "?"}}));
  EXPECT_EQ(page["messages"][1]["usage"], (Json{{"completion_tokens", 4}, {"prompt_tokens", 3}}));
  EXPECT_EQ(a[5]["ok"]["data"]["total_prompt_tokens"], 3);
  EXPECT_EQ(a[5]["ok"]["data"]["message_count"], 2);
  // A request that does not decode rejects the call, naming `req` and the command.
  EXPECT_EQ(a[6]["error"], "invalid args `req` for command `persist_user_message`: missing field `content`") << a[6];
  EXPECT_EQ(a[7]["error"], "Invalid file_access 'root'. Must be 'read_only', 'read_write', or 'full'.");
  // Still two messages after the rejected call 6, so that request stored nothing.
  EXPECT_EQ(a[8]["ok"]["data"]["total_messages"], 2) << a[8];
  EXPECT_EQ(a[8]["ok"]["data"]["label"], "Trip");
  // The event was sent without a `ts` and comes back with 0.
  EXPECT_EQ(a[10]["ok"], Json::parse(R"([{"kind":"duty_outcome","ts":0,"verdict":"pass"}])")) << a[10];
  EXPECT_EQ(a[12]["ok"], "{\"t\":1}") << a[12];
  // A successful bind answers null; its visible effect is the event looked for below.
  EXPECT_EQ(a[13]["ok"], nullptr) << a[13];
  bool bind_event = false;
  for (const Json& line : ran.stderr_lines)
    bind_event = bind_event || (line.is_object() && line.value("event", "") == "qm-chat-bind-changed");
  EXPECT_TRUE(bind_event);
}

}  // namespace
}  // namespace quillmere::chat_store
