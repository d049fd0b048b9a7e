// The scheduler across a crash and a suspend, with the program played by a child process of the
// test: killed (SIGKILL) at each step of a fire and started again, a fire is neither lost nor run
// twice; stopped (SIGSTOP) for longer than a task's interval and continued, it fires once, late,
// with no burst of the fires it slept through.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "fixture.h"
#include "task_manager/scheduler.h"
#include "task_manager/scheduler_loop.h"

namespace quillmere::task_manager {
namespace {

using namespace std::chrono_literals;
using testing::TaskStoreTest;
namespace fs = std::filesystem;

// Waits up to a generous limit for `done`; the limit only stops a broken test from hanging.
template <class F>
bool eventually(F&& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class ReliabilityTest : public TaskStoreTest {
 protected:
  std::vector<TaskRun> runs(const std::string& task_id) {
    auto list = with_store([&](TaskManagerStore& s) { return s.list_runs(task_id, 1000); });
    EXPECT_TRUE(list) << list.error();
    std::vector<TaskRun> out = list.value_or(std::vector<TaskRun>{});
    std::reverse(out.begin(), out.end());  // oldest first
    return out;
  }

  std::optional<std::int64_t> reload_next_fire(const std::string& id) {
    return (*with_store([&](TaskManagerStore& s) { return s.get_task(id); }))->next_fire_at;
  }

  // Forks the program: `body` runs in the child, which never returns from it.
  pid_t program(std::function<void()> body) {
    db_.reset();  // the child opens its own connection; none is shared across the fork
    const pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    db_ = std::make_unique<TaskDatabase>(data_.located());
    return pid;
  }
};

class KillDuringFireTest : public ReliabilityTest, public ::testing::WithParamInterface<FireStep> {};

TEST_P(KillDuringFireTest, TheNextStartNeitherLosesTheFireNorRunsItTwice) {
  const FireStep kill_at = GetParam();
  const std::int64_t now = now_unix();
  const Task task = make_task(fmt::format(R"({{"title":"t","description":"","always_allow":false,"temporality":"one_off",
                                              "next_fire_at":{},"assignments":[{{"agentname":"ivra"}}]}})",
                                          now - 60));
  const layout::DataDir data = data_.located();
  const pid_t child = program([&] {
    TaskDatabase db(data);
    app::HeadlessAppHandle app;
    auto observe = [kill_at](FireStep step) {
      if (step == kill_at) kill(getpid(), SIGKILL);
    };
    (void)db.run([&](TaskManagerStore& s) { return tick(s, now, now, app, observe); }).get();
  });
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed at its step";

  // The start: the real scheduler loop on a fresh database object, until two passes ran.
  std::atomic<int> clocks{0}, fires{0};
  auto app = std::make_shared<app::HeadlessAppHandle>([&](const app::HeadlessAppHandle::Record& r) {
    if (r.event == "task-clock") ++clocks;
    if (r.event == "task-fire") ++fires;
  });
  auto restarted = std::make_shared<TaskDatabase>(data);
  spawn_scheduler(app, {.period = 50ms,
                        .find_data_dir = [data] { return std::optional<layout::DataDir>(data); },
                        .open = [restarted](const fs::path&) { return restarted; }});
  const bool passed = eventually([&] { return clocks >= 2; });
  stop_scheduler();
  ASSERT_TRUE(passed);

  const auto ledger = runs(task.id);
  ASSERT_EQ(ledger.size(), 1u) << "one fire, one run";
  switch (kill_at) {
    case FireStep::kGated:  // nothing was recorded: the task was still due and fires now
    case FireStep::kRecorded:  // recorded, never handed out: handed out now
    case FireStep::kEmitted:   // handed to a page that died with the program: handed out again
      EXPECT_EQ(fires.load(), 1);
      EXPECT_EQ(ledger[0].outcome_kind, std::nullopt);
      break;
    case FireStep::kDelivered:  // the page was working on it when the program died
      EXPECT_EQ(fires.load(), 0);
      EXPECT_EQ(ledger[0].outcome_kind, "interrupted");
      break;
  }
  EXPECT_EQ(reload_next_fire(task.id), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EachStep, KillDuringFireTest,
                         ::testing::Values(FireStep::kGated, FireStep::kRecorded, FireStep::kEmitted,
                                           FireStep::kDelivered),
                         [](const auto& info) {
                           switch (info.param) {
                             case FireStep::kGated: return std::string("AfterTheGates");
                             case FireStep::kRecorded: return std::string("AfterTheRecord");
                             case FireStep::kEmitted: return std::string("AfterTheEmit");
                             default: return std::string("AfterTheDelivery");
                           }
                         });

TEST_F(ReliabilityTest, ASuspendLongerThanTheIntervalGivesOneLateFireAndNoBurst) {
  constexpr std::int64_t kInterval = 2;
  const Task task = make_task(fmt::format(R"({{"title":"t","description":"","always_allow":false,"temporality":"recurrent",
                                              "interval_seconds":{},"next_fire_at":{},"assignments":[{{"agentname":"ivra"}}]}})",
                                          kInterval, now_unix()));
  const layout::DataDir data = data_.located();
  const pid_t child = program([&] {
    auto db = std::make_shared<TaskDatabase>(data);
    // The page of the program: it settles every run it is handed at once.
    auto app = std::make_shared<app::HeadlessAppHandle>(
        [db](const app::HeadlessAppHandle::Record& r) {
          if (r.event != "task-fire") return;
          const std::string run = r.payload["run_id"];
          (void)db->run([&](TaskManagerStore& s) { return s.run_finish(run, RunCompleted{"done"}, std::nullopt); }).get();
        },
        app::HeadlessAppHandle::Keep::kNothing);
    spawn_scheduler(app, {.period = 100ms,
                          .find_data_dir = [data] { return std::optional<layout::DataDir>(data); },
                          .open = [db](const fs::path&) { return db; }});
    for (;;) pause();
  });
  ASSERT_TRUE(eventually([&] { return !runs(task.id).empty(); }));
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  const std::int64_t stopped_at = now_unix();
  std::this_thread::sleep_for(std::chrono::seconds(4 * kInterval));
  const std::size_t before = runs(task.id).size();
  const std::int64_t resumed_at = now_unix();
  ASSERT_EQ(kill(child, SIGCONT), 0);
  const bool fired_late = eventually([&] {
    auto r = runs(task.id);
    return !r.empty() && r.back().fired_at >= resumed_at;
  });
  // Let it run on a little: a burst would show here as fires closer than the interval.
  std::this_thread::sleep_for(std::chrono::seconds(kInterval));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(fired_late);

  const auto ledger = runs(task.id);
  ASSERT_GT(ledger.size(), before);
  for (std::size_t i = 1; i < ledger.size(); ++i) {
    EXPECT_GE(ledger[i].fired_at - ledger[i - 1].fired_at, kInterval) << "fires " << i - 1 << " and " << i;
  }
  // While stopped nothing fired, so the first fire after the resume is the one late fire.
  for (const TaskRun& run : ledger) EXPECT_FALSE(run.fired_at > stopped_at + 1 && run.fired_at < resumed_at);
}

}  // namespace
}  // namespace quillmere::task_manager
