// The chat-turn runner on a recording channel: the cancel registry hand-off, the ABORTED
// answer, the cancel delta and the mute, the crash envelopes and the run count.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/cancel_registry.h"
#include "app/headless_app_handle.h"
#include "chat_turn/turn_runner.h"

namespace quillmere::chat_turn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A latch the test opens to let a body go on.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
  }
};

// Waits for a condition that another thread makes true (bounded).
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(2ms);
  return done();
}

// Collects the one answer of a turn.
struct Answer {
  std::promise<json> promise;
  std::future<json> future = promise.get_future();
  std::atomic<int> count{0};
  TurnAnswer sink() {
    return [this](utils::ApiResponse r) {
      if (count++ == 0) promise.set_value(json::parse(utils::to_json(r).dump()));
    };
  }
  json get() {
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
  }
};

TEST(ChatTurn, TheWorkersEnvelopeWhenItEndsFirst) {
  cancel_session::AbortRegistry runs(app::cancel_registry());
  Answer done;
  // Declared last, so its threads are joined while what they use still stands.
  app::ThreadGroup turns("qm-test-turns");
  start_chat_turn(turns, runs, std::string("req-1"), [](std::stop_token) { return utils::api_ok({{"text", "hi"}}); }, done.sink());
  auto e = done.get();
  EXPECT_EQ(e["ok"], true);
  EXPECT_EQ(e["data"]["text"], "hi");
  EXPECT_TRUE(wait_until([&] { return runs.no_chat_run_active(); }));
  // A cancel after the end finds nothing, and answers nothing twice.
  cancel_session::cancel_chat_session("req-1");
  EXPECT_EQ(done.count, 1);

  Answer crashed;
  start_chat_turn(turns, runs, std::nullopt, [](std::stop_token) -> utils::ApiResponse { throw std::runtime_error("boom"); }, crashed.sink());
  auto c = crashed.get();
  EXPECT_EQ(c["error"]["code"], "INTERNAL");
  EXPECT_EQ(c["error"]["message"], "Task panicked: boom");
  EXPECT_EQ(c["error"]["details"], json::object());
}

TEST(ChatTurn, ACancelAnswersAtOnceAndTheCountFallsWhenTheWorkerEnds) {
  cancel_session::AbortRegistry runs(app::cancel_registry());
  Gate gate;
  std::atomic<bool> body_ended{false};
  Answer done;
  // Declared last, so its threads are joined while what they use still stands.
  app::ThreadGroup turns("qm-test-turns");
  start_chat_turn(turns, runs, std::string(""), [&](std::stop_token) {
    gate.wait();
    body_ended = true;
    return utils::api_ok(nullptr);
  }, done.sink());
  EXPECT_EQ(runs.active_runs(), 1u);
  cancel_session::cancel_chat_session("");
  auto e = done.get();
  EXPECT_EQ(e["ok"], false);
  EXPECT_EQ(e["error"]["code"], "ABORTED");
  EXPECT_EQ(e["error"]["message"], "aborted");
  EXPECT_EQ(e["error"]["details"], json::object());
  // The body still runs on its thread; the count stays up until it ends.
  EXPECT_FALSE(body_ended);
  EXPECT_EQ(runs.active_runs(), 1u);
  gate.release();
  EXPECT_TRUE(wait_until([&] { return runs.no_chat_run_active(); }));
  EXPECT_EQ(done.count, 1);
}

// A run the page gave no id cannot be cancelled, so the registry neither holds nor counts it.
TEST(ChatTurn, ARunWithoutAnIdIsNotCounted) {
  cancel_session::AbortRegistry runs(app::cancel_registry());
  Gate gate;
  std::atomic<bool> started{false};
  Answer done;
  // Declared last, so its threads are joined while what they use still stands.
  app::ThreadGroup turns("qm-test-turns");
  start_chat_turn(turns, runs, std::nullopt, [&](std::stop_token) {
    started = true;
    gate.wait();
    return utils::api_ok("done");
  }, done.sink());
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  EXPECT_TRUE(runs.no_chat_run_active());
  gate.release();
  EXPECT_EQ(done.get()["data"], "done");
}

TEST(ChatTurn, ACancelledStreamSendsOneErrorDeltaAfterTheOthersAndIsMuted) {
  auto handle = std::make_shared<app::HeadlessAppHandle>();
  app::Channel channel(handle, app::ChannelRef{1, 9});
  cancel_session::AbortRegistry runs(app::cancel_registry());
  Gate sent_two, go_on;
  std::atomic<bool> saw_abort{false}, late_sent{false};
  Answer done;
  // Declared last, so its threads are joined while what they use still stands.
  app::ThreadGroup turns("qm-test-turns");
  start_streaming_chat_turn(turns, runs, std::string("run-7"), channel,
                            [&](const chat_stream::StreamSinkPtr& sink, const chat_stream::RunAbort& abort) {
                              (void)sink->send(chat_stream::TextDelta{"a"});
                              (void)sink->send(chat_stream::TextDelta{"b"});
                              sent_two.release();
                              go_on.wait();
                              saw_abort = abort.is_set();
                              (void)sink->send(chat_stream::TextDelta{"late"});
                              late_sent = true;
                              return utils::api_ok(nullptr);
                            },
                            done.sink());
  sent_two.wait();
  cancel_session::cancel_chat_session("run-7");
  EXPECT_EQ(done.get()["error"]["code"], "ABORTED");
  go_on.release();
  ASSERT_TRUE(wait_until([&] { return runs.no_chat_run_active() && late_sent; }));
  EXPECT_TRUE(saw_abort);
  std::vector<json> messages;
  for (const auto& r : handle->records()) messages.push_back(r.payload);
  EXPECT_EQ(messages, (std::vector<json>{{{"kind", "text"}, {"content", "a"}},
                                         {{"kind", "text"}, {"content", "b"}},
                                         {{"code", "aborted"}, {"kind", "error"}, {"message", "User aborted"}}}));
}

TEST(ChatTurn, ASecondRunUnderTheSameIdCancelsTheFirst) {
  cancel_session::AbortRegistry runs(app::cancel_registry());
  Gate first_gate, second_gate;
  Answer first, second;
  // Declared last, so its threads are joined while what they use still stands.
  app::ThreadGroup turns("qm-test-turns");
  start_chat_turn(turns, runs, std::string("same"), [&](std::stop_token) {
    first_gate.wait();
    return utils::api_ok("first");
  }, first.sink());
  start_chat_turn(turns, runs, std::string("same"), [&](std::stop_token) {
    second_gate.wait();
    return utils::api_ok("second");
  }, second.sink());
  EXPECT_EQ(first.get()["error"]["code"], "ABORTED");
  // The first worker ending leaves the second run enrolled.
  first_gate.release();
  ASSERT_TRUE(wait_until([&] { return runs.active_runs() == 1; }));
  cancel_session::cancel_chat_session("same");
  EXPECT_EQ(second.get()["error"]["code"], "ABORTED");
  second_gate.release();
  EXPECT_TRUE(wait_until([&] { return runs.no_chat_run_active(); }));

  Answer crashed;
  start_streaming_chat_turn(
      turns, runs, std::nullopt, app::Channel(),
      [](const chat_stream::StreamSinkPtr&, const chat_stream::RunAbort&) -> utils::ApiResponse {
        throw std::runtime_error("bad delta");
      },
      crashed.sink());
  EXPECT_EQ(crashed.get()["error"]["message"], "Stream task panicked: bad delta");
}

// The program's exit stops the group: each running turn is answered "ABORTED" (a streamed one
// with its abort delta and its flag set) and the stop returns only once its body has ended.
TEST(ChatTurn, StoppingTheGroupCancelsRunningTurnsAndJoinsThem) {
  auto handle = std::make_shared<app::HeadlessAppHandle>();
  app::Channel channel(handle, app::ChannelRef{1, 11});
  cancel_session::AbortRegistry runs(app::cancel_registry());
  Gate plain_gate;
  std::atomic<bool> plain_ended{false}, stream_ended{false}, stream_saw_abort{false};
  std::atomic<int> started{0};
  Answer plain, streamed, unnamed;
  app::ThreadGroup turns("qm-test-turns");
  start_chat_turn(turns, runs, std::string("exit-1"), [&](std::stop_token) {
    ++started;
    plain_gate.wait();
    plain_ended = true;
    return utils::api_ok("late");
  }, plain.sink());
  start_streaming_chat_turn(turns, runs, std::string("exit-2"), channel,
                            [&](const chat_stream::StreamSinkPtr& sink, const chat_stream::RunAbort& abort) {
                              ++started;
                              (void)sink->send(chat_stream::TextDelta{"a"});
                              // A provider call watching the flag, bounded so a fault fails the test.
                              for (int i = 0; i < 5000 && !abort.is_set(); ++i) std::this_thread::sleep_for(2ms);
                              stream_saw_abort = abort.is_set();
                              stream_ended = true;
                              return utils::api_ok(nullptr);
                            },
                            streamed.sink());
  start_chat_turn(turns, runs, std::nullopt, [&](std::stop_token) {
    ++started;
    plain_gate.wait();
    return utils::api_ok("unnamed");
  }, unnamed.sink());
  ASSERT_TRUE(wait_until([&] { return started == 3; }));

  std::thread exit_step([&] { turns.stop(); });
  for (Answer* a : {&plain, &streamed, &unnamed}) EXPECT_EQ(a->get()["error"]["code"], "ABORTED");
  EXPECT_FALSE(plain_ended);  // answered at once, yet the stop still waits for the body
  plain_gate.release();
  exit_step.join();
  EXPECT_TRUE(plain_ended);
  EXPECT_TRUE(stream_ended);
  EXPECT_TRUE(stream_saw_abort);
  EXPECT_EQ(turns.running(), 0u);
  EXPECT_TRUE(runs.no_chat_run_active());
  std::vector<json> messages;
  for (const auto& r : handle->records()) messages.push_back(r.payload);
  EXPECT_EQ(messages, (std::vector<json>{{{"kind", "text"}, {"content", "a"}},
                                         {{"code", "aborted"}, {"kind", "error"}, {"message", "User aborted"}}}));
  for (Answer* a : {&plain, &streamed, &unnamed}) EXPECT_EQ(a->count, 1);
}

// After the stop, a turn is answered "ABORTED" at once and its body never runs.
TEST(ChatTurn, NothingRunsOnceTheGroupHasStopped) {
  auto handle = std::make_shared<app::HeadlessAppHandle>();
  app::Channel channel(handle, app::ChannelRef{1, 12});
  cancel_session::AbortRegistry runs(app::cancel_registry());
  std::atomic<bool> ran{false};
  Answer plain, streamed;
  app::ThreadGroup turns("qm-test-turns");
  turns.stop();
  start_chat_turn(turns, runs, std::string("after-exit"), [&](std::stop_token) {
    ran = true;
    return utils::api_ok(nullptr);
  }, plain.sink());
  start_streaming_chat_turn(turns, runs, std::nullopt, channel,
                            [&](const chat_stream::StreamSinkPtr&, const chat_stream::RunAbort&) {
                              ran = true;
                              return utils::api_ok(nullptr);
                            },
                            streamed.sink());
  EXPECT_EQ(plain.get()["error"]["code"], "ABORTED");
  EXPECT_EQ(streamed.get()["error"]["message"], "aborted");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(runs.no_chat_run_active());
  ASSERT_EQ(handle->records().size(), 1u);  // only the abort delta
  EXPECT_EQ(handle->records()[0].payload["code"], "aborted");
}

}  // namespace
}  // namespace quillmere::chat_turn
