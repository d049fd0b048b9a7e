// send_chat_message_with_tools_stream through the command table, as the window calls it: a
// loopback provider over a real socket, the page's channel on a headless handle. Cancelling
// answers at once, closes the provider connection and leaves nothing on the channel after the
// aborted delta; a failed turn reports itself twice and never as done; a turn whose page goes
// away finishes and stores its answer.
#include <gtest/gtest.h>

#include <future>

#include "app/cancel_registry.h"
#include "app/log_capture.h"
#include "app/command_table.h"
#include "app/headless_app_handle.h"
#include "attachments/office_pills.h"
#include "cancel_session/commands.h"
#include "chat_store/messages_file.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "providers/assignment_commands.h"
#include "cancel_session/abort_registry.h"
#include "providers/provider_commands.h"
#include "stream_turn/commands.h"
#include "stream_turn/stream_turn.h"
#include "support/fake_providers.h"
#include "support/temp_dir.h"

namespace quillmere::stream_turn {
namespace {

using Json = nlohmann::json;
using quillmere::testing::FakeDialect;
using quillmere::testing::FakeProvider;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using namespace std::chrono_literals;

const std::string kKey = "sk-turn-SECRET-3";
constexpr app::ViewId kView = 4;
constexpr app::ChannelId kChannel = 11;

template <class P>
bool wait_until(P p, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class TurnCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    app::ModuleRegistration as_test(table_, "test", {7, 12});
    register_commands(table_);
    cancel_session::register_commands(table_);
  }
  void TearDown() override {
    EXPECT_TRUE(wait_until([] { return cancel_session::abort_registry().no_chat_run_active(); }));
    EXPECT_TRUE(wait_for_housekeeping(5s));
  }

  // The provider the agent "ivra" is assigned to, answering with `script`.
  void use_provider(FakeProvider::Script script, const std::string& model = "gpt-x") {
    fake_ = std::make_unique<FakeProvider>(FakeDialect::kOpenAi, kKey, std::move(script));
    ASSERT_TRUE(providers::save_provider_config({"openai", "OpenAI", fake_->base_url(), {model}, {}, true}));
    ASSERT_TRUE(providers::assign_model_to_agent({"ivra", "openai", model}));
  }

  // Starts a call; its answer arrives on the future.
  std::future<Json> start(Json req) {
    auto answer = std::make_shared<std::promise<Json>>();
    auto future = answer->get_future();
    app::CommandCall c;
    c.name = "send_chat_message_with_tools_stream";
    c.payload = Json{{"req", std::move(req)}, {"onStream", "__CHANNEL__:" + std::to_string(kChannel)}}.dump();
    c.webview_label = "main";
    c.view = kView;
    c.call_id = 1;
    c.respond = [answer](app::CommandAnswer a) { answer->set_value(a.ok ? a.value : Json{{"rejected", a.value}}); };
    EXPECT_TRUE(table_.dispatch(std::move(c), app::CommandContext{handle_, nullptr, nullptr, &app::cancel_registry()}));
    return future;
  }
  void cancel(const std::string& request_id) {
    app::CommandCall c;
    c.name = "cancel_chat_session";
    c.payload = Json{{"requestId", request_id}}.dump();
    c.respond = [](app::CommandAnswer) {};
    table_.dispatch(std::move(c), app::CommandContext{handle_, nullptr, nullptr, nullptr});
  }

  std::vector<Json> deltas() const {
    std::vector<Json> out;
    for (const auto& r : handle_->records())
      if (r.channel) out.push_back(r.payload);
    return out;
  }
  bool saw(const Json& delta) const {
    for (const auto& d : deltas())
      if (d == delta) return true;
    return false;
  }
  std::filesystem::path session(const std::string& id) const {
    return chat_store::session_dir(dir_.located(), "ivra", id);
  }

  quillmere::testing::TempDataDir dir_;
  quillmere::testing::ScopedEnv key_{"OPENAI_API_KEY", kKey};
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
  app::CommandTable table_;
  std::unique_ptr<FakeProvider> fake_;
};

Json user_turn(const std::string& session, const std::string& text, std::optional<std::string> request_id = {}) {
  Json req = {{"agentname", "ivra"},
              {"session_id", session},
              {"messages", Json::array({{{"role", "user"}, {"content", text}, {"id", "u-" + session}}})},
              {"tools", Json::array({{{"name", "ls"}, {"description", "Lists"}, {"parameters", {{"type", "object"}}}}})}};
  if (request_id) req["request_id"] = *request_id;
  return req;
}

const Json kAborted = {{"kind", "error"}, {"code", "aborted"}, {"message", "User aborted"}};

TEST_F(TurnCommand, CancellingAnswersAtOnceClosesTheConnectionAndMutesTheChannel) {
  enum class Where { kConnect, kMidStream, kBackOff };
  for (Where where : {Where::kConnect, Where::kMidStream, Where::kBackOff}) {
    const char* name = where == Where::kConnect ? "before the answer" : where == Where::kMidStream ? "mid-stream" : "during a back-off";
    SCOPED_TRACE(name);
    handle_ = std::make_shared<app::HeadlessAppHandle>();
    use_provider([where](const Json&, const RecordedRequest&) {
      if (where == Where::kBackOff) return Reply::json(503, "{}");
      Reply r = FakeProvider::openai_stream({{"first", " never"}, "", "{}", 0ms});
      if (where == Where::kConnect) r.fault = Reply::Fault::kStallBeforeStatus;
      if (where == Where::kMidStream) r.pieces[2].delay = 30s;
      return r;
    });
    const std::string sid = std::string("chat-cancel-") + std::to_string(static_cast<int>(where));
    auto answer = start(user_turn(sid, "hello", "req-" + sid));
    ASSERT_TRUE(fake_->server().wait_for_requests(1, 5s));
    if (where == Where::kMidStream) ASSERT_TRUE(wait_until([&] { return saw({{"kind", "text"}, {"content", "first"}}); }));
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel("req-" + sid);
    // "At once": well under every wait the cancel must cut short (a 5 s back-off, a 30 s pause,
    // a connect of minutes), and wide enough for a loaded machine.
    constexpr auto kPromptly = 2s;
    ASSERT_EQ(answer.wait_for(kPromptly), std::future_status::ready);
    const auto answered_after = std::chrono::steady_clock::now() - cancelled_at;
    const Json envelope = answer.get();
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"]["code"], "ABORTED");
    EXPECT_EQ(envelope["error"]["message"], "aborted");
    EXPECT_LT(answered_after, kPromptly);
    if (where != Where::kBackOff) {
      ASSERT_TRUE(fake_->server().wait_for_client_disconnects(1, 2s));
      const auto closed_after =
          std::chrono::duration_cast<std::chrono::milliseconds>(*fake_->server().last_client_disconnect() - cancelled_at);
      std::printf("[ cancel ] %s: answered after %lld us, the provider saw its connection closed after %lld ms\n", name,
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(answered_after).count()),
                  static_cast<long long>(closed_after.count()));
      EXPECT_LT(closed_after, kPromptly);
    }
    // The worker ends by itself; nothing it sent after the mute reached the page, and no
    // manifest update was made for the aborted turn.
    ASSERT_TRUE(wait_until([] { return cancel_session::abort_registry().no_chat_run_active(); }));
    ASSERT_TRUE(wait_for_housekeeping(2s));
    const auto got = deltas();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), kAborted);
    EXPECT_EQ(std::count(got.begin(), got.end(), kAborted), 1);
    for (const auto& d : got) EXPECT_NE(d.value("kind", ""), "turn_done") << d.dump();
    auto manifest = chat_store::load_manifest(session(sid));
    ASSERT_TRUE(manifest);  // the new session's first manifest
    EXPECT_EQ(manifest->message_count, 0u);
    auto stored = chat_store::load_messages(session(sid));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);  // the user's message, stored before the call
  }
}

TEST_F(TurnCommand, ACancelAfterTheEndChangesNothing) {
  use_provider([](const Json&, const RecordedRequest&) { return FakeProvider::openai_stream({{"All done."}, "", "{}", 0ms}); });
  auto answer = start(user_turn("chat-late", "hi", "req-late"));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const Json envelope = answer.get();
  ASSERT_EQ(envelope["ok"], true) << envelope.dump();
  cancel("req-late");
  ASSERT_TRUE(wait_for_housekeeping(5s));
  EXPECT_EQ(deltas().back(), (Json{{"kind", "turn_done"}}));
  EXPECT_EQ(envelope["data"]["content"], "All done.");
  // The turn counted its request; the final answer is counted when the page stores it.
  auto manifest = chat_store::load_manifest(session("chat-late"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->message_count, 1u);
  EXPECT_EQ(manifest->total_prompt_tokens, 0u);
}

// While the turn waits to ask a busy provider again, the page is told so once, before the answer;
// a turn the provider answers at once carries no wait.
TEST_F(TurnCommand, AWaitBeforeAnotherAttemptReachesThePageBeforeTheAnswer) {
  for (bool busy_first : {true, false}) {
    SCOPED_TRACE(busy_first ? "503 with Retry-After 0, then the answer" : "answered at once");
    handle_ = std::make_shared<app::HeadlessAppHandle>();
    auto asked = std::make_shared<std::atomic<int>>(0);
    use_provider([busy_first, asked](const Json&, const RecordedRequest&) {
      if (busy_first && asked->fetch_add(1) == 0) return Reply::json(503, R"({"error":{"message":"busy"}})").with_header("Retry-After", "0");
      return FakeProvider::openai_stream({{"Here."}, "", "{}", 0ms});
    });
    const std::string sid = busy_first ? "chat-busy" : "chat-quick";
    auto answer = start(user_turn(sid, "hi"));
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const Json envelope = answer.get();
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["data"]["content"], "Here.");
    ASSERT_TRUE(wait_for_housekeeping(5s));
    std::vector<std::string> kinds;
    for (const auto& d : deltas()) kinds.push_back(d.value("kind", ""));
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.back(), "turn_done");
    if (busy_first) {
      EXPECT_EQ(kinds.front(), "retry_wait");
      EXPECT_EQ(deltas().front(), (Json{{"kind", "retry_wait"}, {"attempt", 1}, {"delay_ms", 0},
                                           {"reason", "server_error"}, {"max_attempts", 4}}));
      EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "retry_wait"), 1);
    } else {
      EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "retry_wait"), 0);
    }
  }
}

TEST_F(TurnCommand, AFailedTurnIsReportedTwiceAndNeverAsDone) {
  use_provider([](const Json&, const RecordedRequest&) { return Reply::json(401, R"({"error":{"message":"bad key"}})"); });
  auto answer = start(user_turn("chat-fail", "hi"));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  const Json envelope = answer.get();
  EXPECT_EQ(envelope["error"]["code"], "INTERNAL");
  const std::string message = envelope["error"]["message"];
  EXPECT_TRUE(message.starts_with("LLM call failed: Provider HTTP 401: ")) << message;
  const auto got = deltas();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["code"], "provider_error");
  EXPECT_EQ(got[1], (Json{{"kind", "error"}, {"code", "internal"}, {"message", message}}));
  ASSERT_TRUE(wait_for_housekeeping(2s));
  auto manifest = chat_store::load_manifest(session("chat-fail"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->message_count, 0u);

  // Refused before any provider is asked.
  handle_ = std::make_shared<app::HeadlessAppHandle>();
  Json bad = user_turn("../escape", "hi");
  const Json refused = start(bad).get();
  EXPECT_EQ(refused["error"]["code"], "VALIDATION_ERROR");
  EXPECT_EQ(refused["error"]["details"], (Json{{"field", "session_id"}}));
  EXPECT_EQ(deltas().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_.data() / "agents" / "escape"));
}

TEST_F(TurnCommand, ATurnWhosePageGoesAwayFinishesAndStoresItsAnswer) {
  use_provider([](const Json&, const RecordedRequest&) {
    return FakeProvider::openai_stream({{"Still", " here."}, "", "{}", 150ms});
  });
  auto answer = start(user_turn("chat-gone", "are you there?"));
  ASSERT_TRUE(wait_until([&] { return saw({{"kind", "text"}, {"content", "Still"}}); }));
  // The window reloads: the page and its channel are gone.
  app::cancel_registry().close_scope(app::view_scope(kView));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get()["data"]["content"], "Still here.");
  ASSERT_TRUE(wait_for_housekeeping(5s));
  auto stored = chat_store::load_messages(session("chat-gone"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[1].role, "assistant");
  EXPECT_EQ((*stored)[1].content, "Still here.");
  ASSERT_TRUE((*stored)[1].usage);
  EXPECT_EQ((*stored)[1].usage->completion_tokens, 7u);
  auto manifest = chat_store::load_manifest(session("chat-gone"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->message_count, 2u);
  EXPECT_EQ(manifest->total_completion_tokens, 7u);

  // With the page still there, the page stores the answer itself: the turn does not.
  handle_ = std::make_shared<app::HeadlessAppHandle>();
  auto kept = start(user_turn("chat-kept", "hi"));
  ASSERT_EQ(kept.wait_for(5s), std::future_status::ready);
  auto only_user = chat_store::load_messages(session("chat-kept"));
  ASSERT_TRUE(only_user);
  EXPECT_EQ(only_user->size(), 1u);
}

// The history budget follows the model catalogue's context window; a model it does not list runs on
// the fallback window.
TEST_F(TurnCommand, TheHistoryBudgetFollowsTheCataloguesContextWindow) {
  for (const auto& [model, fallback] : std::vector<std::pair<std::string, bool>>{{"gpt-5", false}, {"gpt-x", true}}) {
    SCOPED_TRACE(model);
    use_provider([](const Json&, const RecordedRequest&) { return FakeProvider::openai_stream({{"ok"}, "", "{}", 0ms}); },
                 model);
    auto answer = start(user_turn("chat-" + model, "hi"));
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    const Json got = answer.get();
    ASSERT_TRUE(got.contains("data")) << got.dump();
    EXPECT_EQ(got["data"]["ladder"]["window_fallback"], fallback) << got.dump();
    ASSERT_TRUE(wait_for_housekeeping(5s));
    handle_ = std::make_shared<app::HeadlessAppHandle>();
  }
}

// A voice call's history limit keeps only the newest stored messages in what the provider gets;
// 0 sends none of them, a limit above the stored count cuts nothing.
TEST_F(TurnCommand, TheHistoryMessageLimitKeepsTheNewestStoredMessages) {
  use_provider([](const Json&, const RecordedRequest&) { return FakeProvider::openai_stream({{"ok"}, "", "{}", 0ms}); });
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"user", "first question"}, {"assistant", "first answer"}, {"user", "second question"}, {"assistant", "second answer"}};
  struct Case {
    std::optional<std::uint64_t> limit;
    std::vector<std::string> history;  // the stored texts the provider gets, oldest first
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"first question", "first answer", "second question", "second answer"}},
      {2, {"second question", "second answer"}},
      {0, {}},
      {9, {"first question", "first answer", "second question", "second answer"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "no limit");
    const std::string sid = "chat-capped-" + std::to_string(i);
    std::filesystem::create_directories(session(sid));
    for (std::size_t k = 0; k < stored.size(); ++k) {
      ivra_chat::ChatMessage m;
      m.role = stored[k].first;
      m.content = stored[k].second;
      m.ts = "2026-12-31T10:00:0" + std::to_string(k) + "Z";
      m.id = "m" + std::to_string(k);
      ASSERT_TRUE(chat_store::append_message(session(sid), m));
    }
    Json req = user_turn(sid, "third question");
    if (c.limit) req["history_message_limit"] = *c.limit;
    const std::size_t before = fake_->bodies().size();
    auto answer = start(std::move(req));
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    const Json got = answer.get();
    ASSERT_EQ(got["ok"], true) << got.dump();
    const auto bodies = fake_->bodies();
    ASSERT_EQ(bodies.size(), before + 1);
    std::vector<std::string> sent;
    for (const Json& m : bodies.back()["messages"])
      if (m["role"] != "system" && m["content"].is_string()) sent.push_back(m["content"]);
    std::vector<std::string> want = c.history;
    want.push_back("third question");
    EXPECT_EQ(sent, want);
    ASSERT_TRUE(wait_for_housekeeping(5s));
    handle_ = std::make_shared<app::HeadlessAppHandle>();
  }
}

// The streamed turn the window uses: an office pill reaches the model as the reference to the
// open document, in the new message and in the stored history; the stored message keeps the pill.
TEST_F(TurnCommand, OfficePillsReachTheModelAsReferencesAndAreStoredAsWritten) {
  use_provider([](const Json&, const RecordedRequest&) { return FakeProvider::openai_stream({{"ok"}, "", "{}", 0ms}); });
  attachments::set_office_docs_source([] { return std::vector<attachments::ExpansionDoc>{{"Deck.pptx", "slide", "doc-3"}}; });
  struct Unset {
    ~Unset() { attachments::set_office_docs_source(nullptr); }
  } unset;
  const std::string pill = "[@Deck.pptx: slide 2](qmfile://office/Deck.pptx#slide=1)";
  const std::string reference =
      "[Reference: Deck.pptx \u2014 the open slide document, doc_id doc-3] [Selection: slide 2 (0-based index 1) \u2014 slide. "
      "The index is the direct address.]";
  for (const char* id : {"first", "second"}) {
    Json req = user_turn("chat-deck", std::string("Tidy ") + pill);
    req["messages"][0]["id"] = id;
    auto answer = start(std::move(req));
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(answer.get()["ok"], true);
    ASSERT_TRUE(wait_for_housekeeping(5s));
    handle_ = std::make_shared<app::HeadlessAppHandle>();
  }
  const Json body = fake_->bodies().back();
  std::vector<std::string> sent;
  for (const Json& m : body["messages"])
    if (m["role"] == "user") sent.push_back(m["content"]);
  EXPECT_EQ(sent, (std::vector<std::string>{"Tidy " + reference, "Tidy " + reference}));
  auto stored = chat_store::load_messages(session("chat-deck"));
  ASSERT_TRUE(stored);
  ASSERT_FALSE(stored->empty());
  EXPECT_EQ(stored->front().content, "Tidy " + pill);
}

// A session's queue of manifest updates is given up once its updates are written, so the queues
// held are those of sessions with work in hand, not of every session streamed in the run; a
// session streamed again afterwards starts a new queue and its totals still add up.
TEST_F(TurnCommand, ManifestUpdateQueuesEndWithTheirWork) {
  use_provider([](const Json&, const RecordedRequest&) { return FakeProvider::openai_stream({{"ok"}, "", "{}", 0ms}); });
  for (const char* sid : {"chat-q-1", "chat-q-2", "chat-q-3", "chat-q-1"}) {
    auto answer = start(user_turn(sid, "hi"));
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(answer.get()["ok"], true);
  }
  ASSERT_TRUE(wait_for_housekeeping(5s));
  EXPECT_EQ(sessions_with_pending_housekeeping(), 0u);

  auto again = start(user_turn("chat-q-2", "and again"));
  ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(wait_for_housekeeping(5s));
  EXPECT_EQ(sessions_with_pending_housekeeping(), 0u);
  for (const auto& [sid, count] : {std::pair{"chat-q-1", 2u}, std::pair{"chat-q-2", 2u}, std::pair{"chat-q-3", 1u}}) {
    auto manifest = chat_store::load_manifest(session(sid));
    ASSERT_TRUE(manifest) << sid;
    EXPECT_EQ(manifest->message_count, count) << sid;
  }
}

// Text from the page (the session id) and from the provider (the finish reason) reaches the log
// escaped: a line break in it cannot end a log line and forge the record after it.
TEST_F(TurnCommand, PageAndProviderTextCannotForgeLogLines) {
  const std::string forged = "\r\n[SPEC_262] forged record";
  use_provider([&](const Json&, const RecordedRequest&) {
    const Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", "ok"}}}, {"finish_reason", "stop" + forged}}})}};
    return Reply::sse({chunk.dump(), "[DONE]"});
  });
  quillmere::testing::LogCapture log;
  const std::string sid = "chat-log" + forged;
  auto answer = start(user_turn(sid, "hi"));
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(answer.get()["ok"], true);
  ASSERT_TRUE(wait_for_housekeeping(5s));
  bool saw_session = false, saw_finish = false;
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.text.find_first_of("\r\n"), std::string::npos) << r.text;
    if (r.text.find("session=chat-log\\r\\n[SPEC_262] forged record") != std::string::npos) saw_session = true;
    if (r.text.find("finish=stop\\r\\n[SPEC_262] forged record") != std::string::npos) saw_finish = true;
  }
  EXPECT_TRUE(saw_session);
  EXPECT_TRUE(saw_finish);
}

}  // namespace
}  // namespace quillmere::stream_turn
