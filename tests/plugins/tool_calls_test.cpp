// Tool calls that wait (here: for a session's executor that is still starting) do not hold the
// command workers: with more such calls than workers, a short command still answers, and the
// waiting calls answer once the start ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/call_probe.h"
#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "app/reply.h"
#include "app/worker_pool.h"
#include "plugins/commands.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"

namespace quillmere::plugins {
namespace {

using nlohmann::json;
using quillmere::testing::CallProbe;

// Waits up to a minute (a loaded machine is slow, a held worker would be held for an hour).
bool wait_for_answers(const CallProbe& probe, std::size_t n) {
  std::unique_lock lock(probe.state->mutex);
  return probe.state->cv.wait_for(lock, std::chrono::minutes(1), [&] { return probe.state->answers.size() >= n; });
}

TEST(ToolCalls, WaitingCallsLeaveTheWorkersFree) {
  register_plugins(plugin_registry());
  auto executors = std::make_shared<executor::ExecutorRegistry>();
  executors->pending_wait = std::chrono::hours(1);
  executors->mark_pending("ada", "s1");
  set_session_bindings([executors] { return SessionBindings{executors, {}}; });

  app::CommandTable table;
  {
    app::ModuleRegistration registration(table, "plugins", {15});
    register_commands(table);
  }
  app::WorkerPool runtime("test-rt", 2);
  // Whatever happens below, the start ends before the workers are joined.
  struct EndStart {
    executor::ExecutorRegistry& r;
    ~EndStart() { r.clear_pending("ada", "s1"); }
  } end_start{*executors};
  const app::CommandContext context{std::make_shared<app::HeadlessAppHandle>(), nullptr, &runtime, nullptr};

  // Twice as many calls as workers, each waiting for the session's executor.
  CallProbe waiting;
  constexpr std::size_t kCalls = 4;
  for (std::size_t i = 0; i < kCalls; ++i) {
    const json call = {{"id", "c" + std::to_string(i)}, {"plugin_id", "sandboxed-fs"}, {"tool_name", "proto_file_read"},
                       {"parameters", {{"path", "/w/a.md"}}}, {"agent_id", "ada"}, {"session_id", "s1"}};
    ASSERT_TRUE(table.dispatch(waiting.call("plugin_execute_tool", json({{"call", call}}).dump()), context));
  }
  // A short command still gets a worker and answers.
  CallProbe quick;
  ASSERT_TRUE(table.dispatch(quick.call("plugin_get_info", R"({"pluginId":"sandboxed-fs"})"), context));
  ASSERT_TRUE(wait_for_answers(quick, 1));
  EXPECT_TRUE(quick.state->answers[0].ok);
  EXPECT_EQ(waiting.count(), 0u);  // the tool calls are still waiting

  // A call the page aborts stops waiting and answers.
  CallProbe aborted;
  auto stop = std::make_shared<app::StopSignal>();
  app::Reply reply(std::make_shared<app::OnceResponder>(aborted.call("plugin_execute_tool").respond, "plugin_execute_tool"),
                   stop, context);
  run_tool_call(reply, nullptr,
                ToolCall{.id = "a1", .plugin_id = "sandboxed-fs", .tool_name = "proto_file_list",
                         .parameters = *codec::decode_text<codec::Value>(R"({"path":"/w"})"), .agent_id = "ada",
                         .session_id = "s1"});
  stop->stop(app::StopReason::Aborted);
  ASSERT_TRUE(wait_for_answers(aborted, 1));
  EXPECT_EQ(aborted.state->answers[0].value["call_id"], "a1");
  EXPECT_EQ(aborted.state->answers[0].value["result"]["denied"], "NoExecutor");
  EXPECT_EQ(waiting.count(), 0u);

  // The start ends without an executor: every waiting call answers with the denial.
  executors->clear_pending("ada", "s1");
  ASSERT_TRUE(wait_for_answers(waiting, kCalls));
  for (const auto& answer : waiting.state->answers) {
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["result"]["denied"], "NoExecutor");
  }
  set_session_bindings({});
}

}  // namespace
}  // namespace quillmere::plugins
