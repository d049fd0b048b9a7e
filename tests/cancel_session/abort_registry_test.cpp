/*
 * Checks the registry that lets a chat run be aborted by its request id, and the
 * cancel_chat_session command on top of it. register_run returns a registration, fire signals it,
 * and release or destruction takes it out of the count. The runs are also enrolled in the
 * CancelRegistry given to the constructor, so stopping that one reaches them too. When the count
 * falls to zero, a re-arm hook runs on a thread, which is why its test waits instead of reading a
 * counter directly.
 */
#include "cancel_session/abort_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "cancel_session/commands.h"
#include "program/modules.h"
#include "support/command_driver.h"

namespace quillmere::cancel_session {
namespace {

// Counts the re-arm threads that ran, with a bounded wait for the expected number.
struct RearmCounter {
  std::mutex mutex;
  std::condition_variable cv;
  int runs = 0;
  // The closure holds a bare this pointer, so the counter has to outlive each call of the hook.
  std::function<void()> hook() {
    return [this] {
      std::lock_guard lock(mutex);
      ++runs;
      cv.notify_all();
    };
  }
  // Returns the count actually reached, not just whether the wait succeeded: after a timeout the
  // caller sees a smaller number, and surplus runs counted by then show as a larger one.
  int wait_for(int n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return runs >= n; });
    return runs;
  }
};

TEST(AbortRegistry, FireSignalsTheRunWhichStaysCountedUntilReleased) {
  app::CancelRegistry cancels;
  AbortRegistry registry(cancels);
  registry.fire("never-registered");  // nothing happens
  EXPECT_TRUE(registry.no_chat_run_active());

  auto run = registry.register_run("r1");
  EXPECT_FALSE(run.aborted());
  EXPECT_FALSE(registry.no_chat_run_active());
  registry.fire("other");
  EXPECT_FALSE(run.aborted());
  registry.fire("r1");
  EXPECT_TRUE(run.aborted());
  EXPECT_EQ(run.signal()->reason(), app::StopReason::Cancelled);
  // Firing only signals. The run may still be winding down, so it counts as active until it is
  // released.
  EXPECT_FALSE(registry.no_chat_run_active());
  run.release();
  run.release();  // a second release changes nothing
  EXPECT_TRUE(registry.no_chat_run_active());
  EXPECT_EQ(cancels.size(), 0u);
}

// The earlier run under a reused id is ended at once; releasing it afterwards must leave the
// newer run enrolled, so that a cancel still reaches the newer one and nothing else stops it.
TEST(AbortRegistry, ReusedIdEndsTheEarlierRunAndItsReleaseLeavesTheNewerOne) {
  app::CancelRegistry cancels;
  AbortRegistry registry(cancels);
  auto first = registry.register_run("r");
  auto second = registry.register_run("r");
  EXPECT_TRUE(first.aborted());
  EXPECT_FALSE(second.aborted());
  // Both runs count although they share one id, because the aborted one has not been released yet.
  EXPECT_EQ(registry.active_runs(), 2u);

  first.release();
  EXPECT_FALSE(second.aborted()) << "releasing the earlier run stopped the newer one";
  EXPECT_EQ(registry.active_runs(), 1u);
  registry.fire("r");
  EXPECT_TRUE(second.aborted());
  second.release();
  EXPECT_EQ(registry.active_runs(), 0u);
}

TEST(AbortRegistry, OnlyTheReleaseOfTheLastRunStartsTheRearmThread) {
  app::CancelRegistry cancels;
  AbortRegistry registry(cancels);
  RearmCounter rearm;
  registry.set_rearm_hook(rearm.hook());
  {
    auto a = registry.register_run("a");
    auto b = registry.register_run("b");
    a.release();  // 2 -> 1: none
    b.release();  // 1 -> 0: one
    EXPECT_EQ(rearm.wait_for(1), 1);
  }
  // A destroyed registration releases itself once.
  { auto c = registry.register_run("c"); }
  // a and b were released by hand and then destroyed, so a total of exactly 2 also shows that
  // their destructors started no further thread.
  EXPECT_EQ(rearm.wait_for(2), 2);
  EXPECT_EQ(registry.active_runs(), 0u);
}

TEST(AbortRegistry, ProgramExitStopsEveryRun) {
  app::CancelRegistry cancels;
  AbortRegistry registry(cancels);
  auto run = registry.register_run("r");
  // The stop goes through the CancelRegistry, not through the AbortRegistry, and names no id.
  cancels.stop_all();
  EXPECT_TRUE(run.aborted());
}

class CancelChatSession : public ::testing::Test, public testing::CommandDriver {
 protected:
  void SetUp() override { program::register_module_commands(table_, "cancel_session"); }
};

TEST_F(CancelChatSession, FiresTheRunOfTheIdAndAnswersNullAlsoForAnUnknownId) {
  // The run is registered in the shared registry returned by abort_registry(), the one the command
  // looks in, not in a local one as above.
  auto run = abort_registry().register_run("req-cancel-1");
  EXPECT_EQ(ok("cancel_chat_session", {{"requestId", "unknown"}}), nullptr);
  EXPECT_FALSE(run.aborted());
  EXPECT_EQ(ok("cancel_chat_session", {{"requestId", "req-cancel-1"}}), nullptr);
  EXPECT_TRUE(run.aborted());
  // A call without requestId is an error that names the missing field, unlike an unknown id, which
  // is answered with null.
  EXPECT_NE(error("cancel_chat_session", Json::object()).find("requestId"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::cancel_session
