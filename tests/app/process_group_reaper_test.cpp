// Reaping real `sh` process groups: a group that honours SIGTERM, one that ignores it, and one
// with children of its own.
#include "app/process_group_reaper.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "support/temp_dir.h"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts `sh -c script` as the leader of a new process group; the group id is its pid.
pid_t spawn_group(const char* script) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);  // also from the parent, so the group exists before we go on
  return pid;
}

// The group is gone once every process has exited and been collected.
bool gone_within(pid_t pgid, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    while (waitpid(-pgid, nullptr, WNOHANG) > 0) {
    }
    if (!process_group_alive(pgid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A marker file written by the script once its traps are in place.
void wait_ready(const std::string& marker) {
  for (int i = 0; i < 200 && access(marker.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
}

TEST(ProcessGroupReaper, GroupThatHonoursTermEndsTheWaitEarly) {
  pid_t a = spawn_group("sleep 30");
  pid_t b = spawn_group("sleep 30 & sleep 30 & wait");
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(process_group_alive(a));
  auto start = Clock::now();
  pid_t groups[] = {a, b};
  reap_process_groups(groups);
  EXPECT_LT(Clock::now() - start, 600ms);
  EXPECT_TRUE(gone_within(a, 1s));
  EXPECT_TRUE(gone_within(b, 1s));  // the background sleeps were in the group too
}

TEST(ProcessGroupReaper, GroupThatIgnoresTermIsKilledAfterTheGrace) {
  quillmere::testing::TempDir dir;  // the script's marker lives in the test's own folder
  const std::string marker = (dir.path() / "ready").string();
  std::string script = "trap '' TERM; touch " + marker + "; while :; do sleep 0.05; done";
  pid_t g = spawn_group(script.c_str());
  wait_ready(marker);
  unlink(marker.c_str());
  auto start = Clock::now();
  pid_t groups[] = {g};
  reap_process_groups(groups, ReapTiming{std::chrono::milliseconds(1000), std::chrono::milliseconds(50)});
  auto took = Clock::now() - start;
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(gone_within(g, 1s));
}

TEST(ProcessGroupReaper, NothingToDoForNoGroupsOrGroupsAlreadyGone) {
  pid_t g = spawn_group("exit 0");
  waitpid(g, nullptr, 0);
  auto start = Clock::now();
  pid_t groups[] = {g, 0, 1};  // 0 and 1 would reach our own group or everyone: never signalled
  reap_process_groups(groups);
  reap_process_groups({});
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_FALSE(process_group_alive(g));
}

}  // namespace
}  // namespace quillmere::app
