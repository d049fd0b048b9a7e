// A streamed turn of an agent assigned a local model, through the command table as the window
// calls it and the program's own wiring: the model's server is started on demand (the runtime
// provisioned from its pin, the tiny model loaded) and the turn streams through it. The tiny
// model's text is noise: the test looks at the shape of the stream, the usage and the stored
// answer.
#include <gtest/gtest.h>

#include <future>

#include "app/cancel_registry.h"
#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "cancel_session/abort_registry.h"
#include "chat_store/message_commands.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_paths.h"
#include "compaction/session_title.h"
#include "local_runtime/installed_model.h"
#include "local_runtime/servers.h"
#include "program/wiring.h"
#include "providers/assignment_commands.h"
#include "stream_turn/commands.h"
#include "stream_turn/stream_turn.h"
#include "support/temp_dir.h"

namespace quillmere::stream_turn {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class LocalTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::have_llama_server());
    program::install_module_providers();
    app::ModuleRegistration as_test(table_, "test", {7, 12});
    register_commands(table_);
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for_housekeeping(5s));
    local_runtime::model_servers().kill_all_at_exit();
  }

  Json run_turn(const std::string& session, const std::string& text) { return run_turn_in(session, "u-" + session, text); }
  Json run_turn_in(const std::string& session, const std::string& user_id, const std::string& text) {
    auto answer = std::make_shared<std::promise<Json>>();
    auto future = answer->get_future();
    app::CommandCall c;
    c.name = "send_chat_message_with_tools_stream";
    Json req = {{"agentname", "ivra"},
                {"session_id", session},
                {"messages", Json::array({{{"role", "user"}, {"content", text}, {"id", user_id}}})},
                {"tools", Json::array()}};
    c.payload = Json{{"req", req}, {"onStream", "__CHANNEL__:11"}}.dump();
    c.webview_label = "main";
    c.view = 4;
    c.call_id = 1;
    c.respond = [answer](app::CommandAnswer a) { answer->set_value(a.ok ? a.value : Json{{"rejected", a.value}}); };
    EXPECT_TRUE(table_.dispatch(std::move(c), app::CommandContext{handle_, nullptr, nullptr, &app::cancel_registry()}));
    if (future.wait_for(120s) != std::future_status::ready) return Json{{"timed_out", true}};
    return future.get();
  }
  std::vector<Json> deltas() const {
    std::vector<Json> out;
    for (const auto& r : handle_->records())
      if (r.channel) out.push_back(r.payload);
    return out;
  }

  testing::ScopedEnv variant_{"QUILLMERE_GPU_VARIANT", "cpu"};
  testing::TempDataDir dir_;
  testing::InstalledRuntime runtime_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
  app::CommandTable table_;
};

TEST_F(LocalTurn, StreamsThroughTheModelsOwnServer) {
  // The full system prompt is thousands of the tiny vocabulary's tokens: a model trained for a
  // longer context holds it.
  testing::TempDir weights;
  ASSERT_EQ(testing::write_tiny_model(weights.path() / "long.gguf", 32768), std::nullopt);
  testing::install_tiny_model(dir_.data(), "tiny", {{"max_output_tokens", 12}}, "chat", "user",
                              weights.path() / "long.gguf");
  ASSERT_TRUE(providers::assign_model_to_agent({"ivra", "local", "tiny"}));

  const Json answer = run_turn("local-1", "Say hello.");
  ASSERT_TRUE(answer.contains("data")) << answer.dump();
  ASSERT_TRUE(local_runtime::model_servers().server_alive("tiny"));

  std::string streamed;
  std::optional<Json> usage;
  bool done = false;
  for (const auto& d : deltas()) {
    const std::string kind = d.value("kind", "");
    EXPECT_NE(kind, "error") << d.dump();
    if (kind == "text") streamed += d.value("content", "");
    if (kind == "usage") usage = d;
    if (kind == "turn_done") done = true;
  }
  EXPECT_FALSE(streamed.empty());
  ASSERT_TRUE(usage) << "no usage delta";
  EXPECT_GT((*usage)["prompt"].get<std::uint64_t>(), 0u);
  // The output ceiling of the model's params reached the server.
  EXPECT_GT((*usage)["completion"].get<std::uint64_t>(), 0u);
  EXPECT_LE((*usage)["completion"].get<std::uint64_t>(), 12u);
  EXPECT_TRUE(done);

  // A second turn uses the same server: nothing is provisioned or started again.
  const auto pid = local_runtime::model_servers().server_pid("tiny");
  handle_ = std::make_shared<app::HeadlessAppHandle>();
  const Json again = run_turn("local-2", "Again.");
  ASSERT_TRUE(again.contains("data")) << again.dump();
  EXPECT_EQ(local_runtime::model_servers().server_pid("tiny"), pid);
  EXPECT_EQ(runtime_.host().requests().size(), 1u);
}

// Two turns in one session, as the window sends them: the first answer stored as the page stores
// it, the chat then named by the same model, and the second turn, carrying the first answer (the
// tiny model's noise) in its history, streams to its end too.
TEST_F(LocalTurn, ASecondTurnInTheSameSessionStreamsToItsEnd) {
  testing::TempDir weights;
  ASSERT_EQ(testing::write_tiny_model(weights.path() / "long.gguf", 32768), std::nullopt);
  testing::install_tiny_model(dir_.data(), "tiny", {{"max_output_tokens", 16}}, "chat", "user",
                              weights.path() / "long.gguf");
  ASSERT_TRUE(providers::assign_model_to_agent({"ivra", "local", "tiny"}));

  for (int turn = 1; turn <= 2; ++turn) {
    SCOPED_TRACE(turn);
    handle_ = std::make_shared<app::HeadlessAppHandle>();
    const Json answer = run_turn_in("local-same", "u-" + std::to_string(turn), turn == 1 ? "Hello." : "Once more.");
    ASSERT_TRUE(answer.contains("data")) << answer.dump();
    std::string streamed;
    bool done = false;
    for (const auto& d : deltas()) {
      EXPECT_NE(d.value("kind", ""), "error") << d.dump();
      if (d.value("kind", "") == "text") streamed += d.value("content", "");
      if (d.value("kind", "") == "turn_done") done = true;
    }
    EXPECT_FALSE(streamed.empty());
    ASSERT_TRUE(done);
    ivra_chat::PersistAssistantMessageRequest stored;
    stored.session_id = "local-same";
    stored.content = streamed;
    stored.id = "a-" + std::to_string(turn);
    const auto persisted = chat_store::persist_assistant_message(stored);
    ASSERT_TRUE(persisted.ok) << utils::to_json(persisted).dump();
    // The page names the chat after its first answer, through the same model and its one slot.
    if (turn == 1) {
      const auto named = compaction::generate_session_title({}, "local-same");
      EXPECT_TRUE(named) << named.error();
    }
  }
}

TEST_F(LocalTurn, AModelThatCannotBeServedFailsTheTurnInWords) {
  ASSERT_TRUE(providers::assign_model_to_agent({"ivra", "local", "gone"}));
  const Json answer = run_turn("local-3", "Hello?");
  bool said = false;
  for (const auto& d : deltas())
    if (d.value("kind", "") == "error" && d.value("message", "").find("local_runtime: model 'gone' is not installed") !=
                                              std::string::npos)
      said = true;
  EXPECT_TRUE(said) << answer.dump();
  EXPECT_FALSE(local_runtime::model_servers().any_server_registered());
}

}  // namespace
}  // namespace quillmere::stream_turn
