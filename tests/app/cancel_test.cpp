// Stop signals, the cancel registry, and commands that answer later: what stops a call (its page's
// abort, a named cancel, its view closing, exit), that a call leaves the registry with its answer,
// and that a waiting command frees its worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "app/call_probe.h"
#include "app/cancel_registry.h"
#include "app/reply.h"
#include "app/worker_pool.h"

namespace quillmere::app {
namespace {

using quillmere::testing::CallProbe;

TEST(StopSignal, EachReasonFiresTheTokensItShould) {
  struct Case {
    StopReason reason;
    bool outliving_fires;
  };
  for (Case c : {Case{StopReason::Aborted, true}, Case{StopReason::Cancelled, true},
                 Case{StopReason::ViewClosed, false}, Case{StopReason::Exit, true}}) {
    StopSignal signal;
    EXPECT_FALSE(signal.reason());
    signal.stop(c.reason);
    EXPECT_TRUE(signal.token().stop_requested());
    EXPECT_EQ(signal.outliving_token().stop_requested(), c.outliving_fires);
    EXPECT_EQ(signal.view_closed(), c.reason == StopReason::ViewClosed);
    EXPECT_EQ(signal.reason(), c.reason);
  }
  // Work that outlives its page keeps going when the view closes and stops at exit; the first
  // reason stays the one reported.
  StopSignal kept;
  kept.stop(StopReason::ViewClosed);
  EXPECT_FALSE(kept.outliving_token().stop_requested());
  kept.stop(StopReason::Exit);
  EXPECT_TRUE(kept.outliving_token().stop_requested());
  EXPECT_EQ(kept.reason(), StopReason::ViewClosed);
}

TEST(CancelRegistry, ANamedCancelReachesEveryEnrollmentOfThatNameOnly) {
  CancelRegistry reg;
  auto a = std::make_shared<StopSignal>(), b = std::make_shared<StopSignal>(), other = std::make_shared<StopSignal>();
  auto ta = reg.enroll({"chat_session", "s1"}, "3", a);
  auto tb = reg.enroll({"chat_session", "s1"}, "", b);
  auto to = reg.enroll({"download", "s1"}, "3", other);
  EXPECT_EQ(reg.size(), 3u);
  EXPECT_EQ(reg.cancel("chat_session", "s1"), 2u);
  EXPECT_EQ(a->reason(), StopReason::Cancelled);
  EXPECT_EQ(b->reason(), StopReason::Cancelled);
  EXPECT_FALSE(other->stop_requested());
  EXPECT_EQ(reg.cancel("chat_session", "nothing runs"), 0u);

  // A withdrawn enrollment is out of reach.
  ta.release();
  tb = CancelRegistry::Ticket();
  EXPECT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg.cancel("chat_session", "s1"), 0u);
  // Closing the page stops its work only.
  EXPECT_EQ(reg.close_scope("4"), 0u);
  EXPECT_EQ(reg.close_scope("3"), 1u);
  EXPECT_TRUE(other->view_closed());
}

TEST(CancelRegistry, ExitStopsEverythingAndWhatEnrollsLater) {
  CancelRegistry reg;
  auto running = std::make_shared<StopSignal>();
  auto late = std::make_shared<StopSignal>();
  // A stop callback may call the registry again without deadlock.
  std::stop_callback enroll_more(running->token(), [&] { auto t = reg.enroll({"call", ""}, "", late); });
  auto ticket = reg.enroll({"call", "1/1"}, "1", running);
  reg.stop_all();
  EXPECT_EQ(running->reason(), StopReason::Exit);
  EXPECT_EQ(late->reason(), StopReason::Exit);
  EXPECT_EQ(reg.size(), 1u);  // the running one, until its ticket goes
  ticket.release();
  EXPECT_EQ(reg.size(), 0u);
}

struct LaterFixture : ::testing::Test {
  WorkerPool runtime{"test-rt", 2};
  CancelRegistry cancels;
  CommandTable table;
  ModuleRegistration as_test{table, "test", quillmere::testing::every_owner()};
  CommandContext context() { return CommandContext{nullptr, nullptr, &runtime, &cancels}; }
  CommandCall page_call(const CallProbe& probe, std::string name, ViewId view, std::uint64_t id,
                        std::string payload = "{}") {
    CommandCall c = probe.call(std::move(name), std::move(payload));
    c.view = view;
    c.call_id = id;
    return c;
  }
};

// The page's abort reaches the running command through the registry; the call leaves it with its
// answer.
TEST_F(LaterFixture, APageAbortStopsItsRunningCall) {
  std::latch started(1);
  table.add("initialize_instance", [&](StopSignalPtr stop) -> Result<int> {
    started.count_down();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    std::stop_token token = stop->token();
    cv.wait_for(lock, token, std::chrono::seconds(10), [] { return false; });
    if (stop->reason() == StopReason::Aborted) return fail("stopped");
    return 1;
  }, stop_signal());
  CallProbe probe;
  ASSERT_TRUE(table.dispatch(page_call(probe, "initialize_instance", 5, 9), context()));
  started.wait();
  EXPECT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels.cancel(kCallCancelKind, call_cancel_id(5, 8), StopReason::Aborted), 0u);  // another call
  EXPECT_EQ(cancels.cancel(kCallCancelKind, call_cancel_id(5, 9), StopReason::Aborted), 1u);
  auto answer = probe.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, "stopped");
  EXPECT_EQ(cancels.size(), 0u);
}

TEST_F(LaterFixture, NothingStaysEnrolledOverAHundredThousandCallsOnOnePage) {
  table.add("qm_trace", [](StopSignalPtr stop) { return stop->stop_requested(); }, stop_signal());
  CallProbe probe;
  for (std::uint64_t i = 1; i <= 100000; ++i) {
    ASSERT_TRUE(table.dispatch(page_call(probe, "qm_trace", 3, i), context()));
  }
  EXPECT_EQ(probe.count(), 100000u);
  EXPECT_EQ(cancels.size(), 0u);
}

// A command that waits answers through its reply from another thread; its worker is free for
// other calls meanwhile, and a reply dropped unanswered still answers the page.
TEST_F(LaterFixture, ACommandAnswersLaterWithoutHoldingItsWorker) {
  std::mutex m;
  std::condition_variable arrived;
  std::vector<Reply> waiting;
  table.add("initialize_instance", [&](Reply reply, int n) {
    std::lock_guard lock(m);
    waiting.push_back(reply);
    arrived.notify_all();
    (void)n;
  }, reply(), arg<int>("n"));
  table.add("login", [] { return 2; });
  WorkerPool one{"one-rt", 1};
  CommandContext ctx{nullptr, nullptr, &one, &cancels};
  CallProbe later, quick, bad;
  ASSERT_TRUE(table.dispatch(page_call(later, "initialize_instance", 1, 1, R"({"n":1})"), ctx));
  ASSERT_TRUE(table.dispatch(page_call(quick, "login", 1, 2), ctx));
  auto q = quick.wait();  // the only worker answered another call while the first waits
  ASSERT_TRUE(q);
  EXPECT_EQ(q->value, 2);
  EXPECT_EQ(later.count(), 0u);
  EXPECT_EQ(cancels.size(), 1u);  // the waiting call can still be aborted

  // An argument error is answered at once even though the function takes a reply.
  ASSERT_TRUE(table.dispatch(page_call(bad, "initialize_instance", 1, 3, "{}"), ctx));
  auto b = bad.wait();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->ok);

  std::thread([&] {
    std::lock_guard lock(m);
    waiting.front().finish(Result<std::string>("chosen"));
    waiting.front().reject(std::string("too late"));  // dropped: answered once
  }).join();
  auto l = later.wait();
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->ok);
  EXPECT_EQ(l->value, "chosen");
  EXPECT_EQ(later.count(), 1u);
  EXPECT_EQ(cancels.size(), 0u);

  CallProbe dropped;
  ASSERT_TRUE(table.dispatch(page_call(dropped, "initialize_instance", 1, 4, R"({"n":2})"), ctx));
  {
    // Once the command has run, every copy of its reply is dropped.
    std::unique_lock lock(m);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return waiting.size() == 2; }));
    waiting.clear();
  }
  auto d = dropped.wait();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->value, "command initialize_instance ended without an answer");
}

}  // namespace
}  // namespace quillmere::app
