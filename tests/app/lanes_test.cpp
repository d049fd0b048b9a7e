// The threads modules own for waiting work: they start once, see their stop token fire when their
// module stops them (or, in a group, when their item's own stop fires), and are joined by then.
#include "app/lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "app/stop_signal.h"

namespace quillmere::app {
namespace {

// Waits (at most 10 s) for the token; true when it fired.
bool wait_for_stop(std::stop_token token) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return cv.wait_for(lock, token, std::chrono::seconds(10), [] { return false; }) || token.stop_requested();
}

TEST(ModuleThread, RunsUntilItsModuleStopsItAndIsJoinedByThen) {
  ModuleThread loop("qm-test-loop");
  std::atomic<bool> saw_stop{false};
  std::latch running(1);
  ASSERT_TRUE(loop.start([&](std::stop_token token) {
    running.count_down();
    saw_stop = wait_for_stop(token);
  }));
  running.wait();
  EXPECT_TRUE(loop.running());
  EXPECT_FALSE(loop.start([](std::stop_token) {}));  // one loop at a time
  loop.stop();
  EXPECT_TRUE(saw_stop.load());  // stop() returned after the body did
  EXPECT_FALSE(loop.running());
  loop.stop();  // twice is nothing
  // It can be started again (a later boot), and a body that throws ends only its thread.
  ASSERT_TRUE(loop.start([](std::stop_token) { throw std::runtime_error("boom"); }));
  loop.stop();
}

TEST(ThreadGroup, AnItemsOwnStopAndTheGroupsStopReachTheirThreads) {
  ThreadGroup readers("qm-test-rd");
  StopSignal first_call, second_call;
  std::atomic<int> stopped{0};
  std::latch both(2);
  for (StopSignal* call : {&first_call, &second_call}) {
    ASSERT_TRUE(readers.spawn([&](std::stop_token token) {
      both.count_down();
      if (wait_for_stop(token)) ++stopped;
    }, call->token()));
  }
  both.wait();
  first_call.stop(StopReason::Aborted);  // one item's call ends: only its thread stops
  for (int i = 0; i < 1000 && readers.running() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(readers.running(), 1u);
  EXPECT_EQ(stopped.load(), 1);
  readers.stop();  // the exit step
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_EQ(readers.running(), 0u);
  EXPECT_FALSE(readers.spawn([](std::stop_token) {}));
}

TEST(ThreadGroup, AnItemStoppedBeforeItsThreadRunsStillStopsIt) {
  ThreadGroup group("qm-test-grp");
  StopSignal call;
  call.stop(StopReason::Exit);
  std::atomic<bool> saw{false};
  ASSERT_TRUE(group.spawn([&](std::stop_token token) { saw = token.stop_requested(); }, call.token()));
  group.stop();
  EXPECT_TRUE(saw.load());
}

}  // namespace
}  // namespace quillmere::app
