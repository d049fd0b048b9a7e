// The chat-turn wrapper on a recording channel: the registry hand-off, the ABORTED answer, the
// cancel delta and the mute, the crash envelopes and the run count.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/headless_app_handle.h"
#include "providers/chat_turn.h"

namespace quillmere::providers {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A latch the test opens to let a body go on.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Remembers a release that comes before the wait; a notification alone would be lost and the
  // waiting thread would hang.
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
    // The predicate also covers spurious wakeups and a gate that is already open.
    cv.wait(lock, [&] { return open; });
  }
};

// Polls for about two seconds, 400 times 5 ms, and then looks once more. The run count falls on
// the worker thread, with no signal the test could wait for.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Goes through the serialized text, so the checks see the envelope as a receiver would parse it.
json envelope(const utils::ApiResponse& r) { return json::parse(utils::to_json(r).dump()); }

TEST(ChatTurn, TheWorkersEnvelopeWhenItEndsFirst) {
  auto registry = std::make_shared<AbortRegistry>();
  auto r = run_chat_turn(registry, std::string("req-1"), [] { return utils::api_ok({{"text", "hi"}}); });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ((*r.data)["text"], "hi");
  // The answer can arrive before the worker has left the registry, so the count is polled.
  EXPECT_TRUE(wait_until([&] { return registry->no_chat_run_active(); }));
  // A cancel after the end finds nothing.
  registry->fire("req-1");

  // An exception in the body must not escape the worker; it comes back as an INTERNAL envelope
  // carrying its message. No request id is needed for that.
  auto crashed = envelope(run_chat_turn(registry, std::nullopt, []() -> utils::ApiResponse {
    throw std::runtime_error("boom");
  }));
  EXPECT_EQ(crashed["error"]["code"], "INTERNAL");
  EXPECT_EQ(crashed["error"]["message"], "Task panicked: boom");
  EXPECT_EQ(crashed["error"]["details"], json::object());
}

TEST(ChatTurn, ACancelAnswersAtOnceAndTheCountFallsWhenTheWorkerEnds) {
  auto registry = std::make_shared<AbortRegistry>();
  Gate gate;
  std::atomic<bool> body_ended{false};
  utils::ApiResponse answer;
  std::thread call([&] {
    answer = run_chat_turn(registry, std::string(""), [&] {
      gate.wait();
      body_ended = true;
      return utils::api_ok(nullptr);
    });
  });
  // The run must be registered before it is cancelled. A cancel that came too early would find
  // nothing, and the join below would wait forever on the closed gate.
  ASSERT_TRUE(wait_until([&] { return registry->active_runs() == 1; }));
  registry->fire("");
  // The answer is written by the other thread, so it may be read only after the join.
  call.join();
  auto e = envelope(answer);
  EXPECT_EQ(e["ok"], false);
  EXPECT_EQ(e["error"]["code"], "ABORTED");
  EXPECT_EQ(e["error"]["message"], "aborted");
  EXPECT_EQ(e["error"]["details"], json::object());
  // The detached worker still runs; the count stays up until it ends.
  EXPECT_FALSE(body_ended);
  EXPECT_EQ(registry->active_runs(), 1u);
  gate.release();
  // The body uses the gate and the flag by reference, so the test must not return before the
  // worker has ended.
  EXPECT_TRUE(wait_until([&] { return registry->no_chat_run_active(); }));
}

TEST(ChatTurn, ACancelledStreamSendsOneErrorDeltaAfterTheOthersAndIsMuted) {
  auto handle = std::make_shared<app::HeadlessAppHandle>();
  app::Channel channel(handle, 9);
  auto registry = std::make_shared<AbortRegistry>();
  Gate sent_two, go_on;
  std::atomic<bool> saw_abort{false};
  utils::ApiResponse answer;
  std::thread call([&] {
    answer = run_streaming_chat_turn(registry, std::string("run-7"), channel,
                                     [&](const MutedSink& sink, const std::atomic<bool>& abort) {
                                       sink.send({{"kind", "text"}, {"text", "a"}});
                                       sink.send({{"kind", "text"}, {"text", "b"}});
                                       // Opened after both sends, so the cancel cannot overtake
                                       // the first two deltas.
                                       sent_two.release();
                                       go_on.wait();
                                       saw_abort = abort.load();
                                       sink.send({{"kind", "text"}, {"text", "late"}});
                                       return utils::api_ok(nullptr);
                                     });
  });
  sent_two.wait();
  registry->fire("run-7");
  // The join returns while the body is still held at go_on, which shows that the cancel does not
  // wait for the worker. Only then is the body let on to send "late" into the muted sink.
  call.join();
  go_on.release();
  // Reading the records before the worker ends could miss a "late" delta that slipped through.
  ASSERT_TRUE(wait_until([&] { return registry->no_chat_run_active(); }));
  EXPECT_TRUE(saw_abort);
  EXPECT_EQ(envelope(answer)["error"]["code"], "ABORTED");
  std::vector<json> messages;
  for (const auto& r : handle->records()) {
    ASSERT_EQ(r.channel, app::ChannelId{9});
    messages.push_back(r.payload);
  }
  EXPECT_EQ(messages, (std::vector<json>{{{"kind", "text"}, {"text", "a"}},
                                         {{"kind", "text"}, {"text", "b"}},
                                         {{"code", "aborted"}, {"kind", "error"}, {"message", "User aborted"}}}));
}

TEST(ChatTurn, ASecondRunUnderTheSameIdCancelsTheFirst) {
  auto registry = std::make_shared<AbortRegistry>();
  Gate first_gate, second_gate;
  utils::ApiResponse first, second;
  std::thread a([&] {
    first = run_chat_turn(registry, std::string("same"), [&] {
      first_gate.wait();
      return utils::api_ok("first");
    });
  });
  // The first run has to be registered before the second starts, or it would be unclear which one
  // replaces the other.
  ASSERT_TRUE(wait_until([&] { return registry->active_runs() == 1; }));
  std::thread b([&] {
    second = run_chat_turn(registry, std::string("same"), [&] {
      second_gate.wait();
      return utils::api_ok("second");
    });
  });
  // The first gate is still closed, so this call can end only because the second run cancelled it.
  a.join();
  EXPECT_EQ(envelope(first)["error"]["code"], "ABORTED");
  // The first worker ending does not take the second run's entry away.
  first_gate.release();
  // The count drops from 2 to 1 when the first worker ends. The cancel that follows must still
  // reach the second run under the shared id.
  ASSERT_TRUE(wait_until([&] { return registry->active_runs() == 1; }));
  registry->fire("same");
  b.join();
  EXPECT_EQ(envelope(second)["error"]["code"], "ABORTED");
  second_gate.release();
  EXPECT_TRUE(wait_until([&] { return registry->no_chat_run_active(); }));

  // A crash is also reported without an id and with a default-constructed channel, and the message
  // names the stream task.
  auto crashed = envelope(run_streaming_chat_turn(
      registry, std::nullopt, app::Channel(), [](const MutedSink&, const std::atomic<bool>&) -> utils::ApiResponse {
        throw std::runtime_error("bad delta");
      }));
  EXPECT_EQ(crashed["error"]["message"], "Stream task panicked: bad delta");
}

}  // namespace
}  // namespace quillmere::providers
