// Keyed sequences: one key's tasks in order and one at a time, different keys side by side, a stop
// that finishes what it accepted and refuses the rest in words, and a throwing task that leaves
// its key's later tasks running.
#include "app/sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;

TEST(Sequence, RunsOneKeysTasksInOrderAndNeverTwoAtOnce) {
  Sequence seq("qm-test-seq");
  std::mutex m;
  std::map<std::string, std::vector<int>> seen;
  std::map<std::string, std::atomic<int>> in_flight;
  std::atomic<bool> overlapped{false};
  for (const char* key : {"s1", "s2", "s3"}) in_flight[key] = 0;
  for (int i = 0; i < 200; ++i) {
    for (const std::string key : {"s1", "s2", "s3"}) {
      ASSERT_TRUE(seq.post(key, [&, key, i] {
        if (in_flight.at(key).fetch_add(1) != 0) overlapped = true;
        {
          std::lock_guard lock(m);
          seen[key].push_back(i);
        }
        in_flight.at(key).fetch_sub(1);
      }));
    }
  }
  ASSERT_TRUE(seq.wait_idle(30s));
  EXPECT_FALSE(overlapped.load());
  for (const char* key : {"s1", "s2", "s3"}) {
    ASSERT_EQ(seen[key].size(), 200u) << key;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[key][i], i) << key;
  }
  EXPECT_EQ(seq.busy_keys(), 0u);  // idle keys are not kept
}

TEST(Sequence, DifferentKeysRunSideBySide) {
  Sequence seq("qm-test-seq");
  // The first key's task waits for the second key's: in one line they would never meet.
  std::promise<void> second_ran;
  std::future<void> second = second_ran.get_future();
  std::atomic<bool> met{false};
  ASSERT_TRUE(seq.post("a", [&] { met = second.wait_for(10s) == std::future_status::ready; }));
  ASSERT_TRUE(seq.post("b", [&] { second_ran.set_value(); }));
  ASSERT_TRUE(seq.wait_idle(30s));
  EXPECT_TRUE(met.load());
}

TEST(Sequence, StopFinishesWhatItTookAndRefusesTheRestInWords) {
  Sequence seq("chat-manifest-updates");
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  ASSERT_TRUE(seq.post("s", [&, gate] {
    gate.wait();
    ++ran;
  }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(seq.post("s", [&] { ++ran; }));
  ASSERT_TRUE(seq.post("t", [&] { ++ran; }));
  std::thread stopper([&] { seq.stop(); });
  // Posts racing the stop: each one taken runs, the first refused one ends the loop, though the
  // earlier tasks are still waiting behind the gate.
  Status late;
  std::atomic<int> late_ran{0};
  int late_taken = 0;
  for (int i = 0; i < 20000; ++i) {
    late = seq.post("s", [&] { ++late_ran; });
    if (!late) break;
    ++late_taken;
    std::this_thread::sleep_for(1ms);
  }
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 7);
  EXPECT_EQ(late_ran.load(), late_taken);  // taken means run, refused means never run
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "chat-manifest-updates: the program is stopping, so no more work is taken");
  EXPECT_EQ(seq.busy_keys(), 0u);
  seq.stop();  // twice is nothing
}

TEST(Sequence, AThrowingTaskLeavesItsKeysLaterTasksRunning) {
  Sequence seq("qm-test-seq");
  std::vector<std::string> order;
  ASSERT_TRUE(seq.post("s", [&] { order.push_back("first"); }));
  ASSERT_TRUE(seq.post("s", [] { throw std::runtime_error("disk full"); }));
  ASSERT_TRUE(seq.post("s", [] { throw 42; }));
  ASSERT_TRUE(seq.post("s", [&] { order.push_back("after"); }));
  ASSERT_TRUE(seq.wait_idle(30s));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "after"}));
  // The key is free again: a new task runs.
  ASSERT_TRUE(seq.post("s", [&] { order.push_back("later"); }));
  seq.stop();
  EXPECT_EQ(order.back(), "later");
}

}  // namespace
}  // namespace quillmere::app
