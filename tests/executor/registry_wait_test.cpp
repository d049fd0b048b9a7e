// The wait of a file operation for its session's executor while that executor is being started:
// it ends when the executor registers, when the start ends without one, or when the caller's stop
// fires, each well before the wait's limit, and it is sent to the executor that came up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "executor/registry.h"

namespace quillmere::executor {
namespace {

using namespace std::chrono_literals;

// An executor whose child is this test: the far end of a socket pair answers one request.
struct PeerExecutor {
  std::unique_ptr<Executor> executor;
  std::thread peer;
  explicit PeerExecutor(FsOpResult answer) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    executor = std::make_unique<Executor>("ada", "s1", SnapshotId{}, sv[0], -1);
    peer = std::thread([fd = sv[1], answer = std::move(answer)] {
      if (read_msg<FsOpRequest>(fd, std::chrono::steady_clock::now() + 60s)) (void)write_msg(fd, FsOpResponse{answer, std::nullopt});
      ::close(fd);
    });
  }
  ~PeerExecutor() {
    if (peer.joinable()) peer.join();
  }
};

TEST(PendingWait, EndsOnRegistrationOnAFailedStartAndOnStop) {
  enum class End { Registered, StartFailed, Stopped };
  struct Case {
    const char* name;
    End end;
    bool routed;  // the operation reached the executor that came up
  };
  const Case cases[] = {
      {"registered", End::Registered, true},
      {"start failed", End::StartFailed, false},
      {"stopped", End::Stopped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutorRegistry registry;
    // Far beyond any test's run: a wait that ends did so because it was woken.
    registry.pending_wait = std::chrono::hours(1);
    ASSERT_TRUE(registry.mark_pending("ada", "s1"));
    std::stop_source stop;
    auto routed = std::async(std::launch::async, [&] {
      return route_fs_op(registry, "ada", "s1", op::Stat{"/w/a"}, stop.get_token());
    });
    // Still waiting: nothing ended it yet.
    EXPECT_EQ(routed.wait_for(50ms), std::future_status::timeout);

    std::optional<PeerExecutor> started;
    switch (c.end) {
      case End::Registered:
        started.emplace(res::Written{});
        registry.insert("ada", "s1", std::move(started->executor), "token");
        registry.clear_pending("ada", "s1");
        break;
      case End::StartFailed:
        registry.clear_pending("ada", "s1");
        break;
      case End::Stopped:
        stop.request_stop();
        break;
    }
    ASSERT_EQ(routed.wait_for(60s), std::future_status::ready);
    FsOpResult got = routed.get();
    if (c.routed) {
      EXPECT_TRUE(std::holds_alternative<res::Written>(got)) << describe(got);
    } else {
      ASSERT_TRUE(std::holds_alternative<res::Denied>(got)) << describe(got);
      EXPECT_EQ(std::get<res::Denied>(got).reason, DenyReason::NoExecutor);
    }
  }
}

// A change to another session wakes the waiter, which looks again and goes on waiting for its own.
TEST(PendingWait, OtherSessionsDoNotEndTheWait) {
  ExecutorRegistry registry;
  registry.pending_wait = std::chrono::hours(1);
  registry.mark_pending("ada", "s1");
  registry.mark_pending("bob", "s2");
  auto routed = std::async(std::launch::async, [&] { return route_fs_op(registry, "ada", "s1", op::Stat{"/w/a"}); });
  registry.clear_pending("bob", "s2");
  EXPECT_EQ(routed.wait_for(200ms), std::future_status::timeout);
  registry.clear_pending("ada", "s1");
  ASSERT_EQ(routed.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(std::get<res::Denied>(routed.get()).reason, DenyReason::NoExecutor);
}

// The limit still holds when nothing happens.
TEST(PendingWait, GivesUpAtItsLimit) {
  ExecutorRegistry registry;
  registry.pending_wait = 100ms;
  registry.mark_pending("ada", "s1");
  FsOpResult got = route_fs_op(registry, "ada", "s1", op::Stat{"/w/a"});
  EXPECT_EQ(std::get<res::Denied>(got).reason, DenyReason::NoExecutor);
  EXPECT_TRUE(registry.is_pending("ada", "s1"));
}

}  // namespace
}  // namespace quillmere::executor
