// The scheduler: a tick's gates, verdicts and next fire times, the manual run, the reminders of
// tasks and of every occurrence of an event, and the boot digest.
#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/event_catalog.h"
#include "app/headless_app_handle.h"
#include "codec/nlohmann_bridge.h"
#include "codec/codec.h"
#include "fixture.h"
#include "task_manager/scheduler.h"
#include "task_manager/scheduler_loop.h"

namespace quillmere::task_manager {
namespace {

using testing::TaskStoreTest;

constexpr std::int64_t kNow = 2'000'000'000;

class SchedulerTest : public TaskStoreTest {
 protected:
  // An assigned, active task; `extra` adds keys to the request.
  Task due(std::int64_t next_fire_at, const std::string& extra = R"("temporality":"one_off")") {
    return make_task(fmt::format(R"({{"title":"t","description":"","always_allow":false,"next_fire_at":{},
                                     "assignments":[{{"agentname":"ivra"}}],{}}})",
                                 next_fire_at, extra));
  }
  Result<TickReport> tick_at(std::int64_t now, std::int64_t boot_at = kNow - 3600) {
    return with_store([&](TaskManagerStore& s) { return tick(s, boot_at, now, app_); });
  }
  Task reload(const Task& t) { return **with_store([&](TaskManagerStore& s) { return s.get_task(t.id); }); }
  std::vector<nlohmann::json> events(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : app_.records())
      if (r.event == name) out.push_back(r.payload);
    return out;
  }
  app::HeadlessAppHandle app_;
};

TEST_F(SchedulerTest, ATickFiresOnceMovesTheNextFireAndHoldsBackWhatItsGatesRefuse) {
  const Task recurrent = due(kNow - 36000, R"("temporality":"recurrent","interval_seconds":3600)");
  const Task unassigned = make_task(fmt::format(
      R"({{"title":"u","description":"","always_allow":false,"temporality":"one_off","next_fire_at":{}}})", kNow - 10));
  const Task capped = due(kNow - 5, R"("temporality":"one_off","ceiling":0)");
  auto report = tick_at(kNow);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->fired, 1u);
  EXPECT_EQ(report->blocked_unassigned, 1u);
  EXPECT_EQ(report->blocked_ceiling, 1u);
  // Ten intervals late, it fires once and its next fire counts from this fire.
  EXPECT_EQ(reload(recurrent).next_fire_at, kNow + 3600);
  EXPECT_EQ(reload(unassigned).next_fire_at, kNow - 10);
  EXPECT_EQ(reload(capped).next_fire_at, kNow - 5);
  auto fired = events("task-fire");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0]["task_id"], recurrent.id);
  EXPECT_EQ(fired[0]["late"], true);
  EXPECT_EQ(fired[0]["scheduled_at"], kNow - 36000);
  EXPECT_TRUE(app::payload_fits_catalog("task-fire", fired[0]));

  // Due again an hour later, but its run is still in flight.
  report = tick_at(kNow + 3600);
  EXPECT_EQ(report->fired, 0u);
  EXPECT_EQ(report->blocked_in_flight, 1u);
}

TEST_F(SchedulerTest, AMissedOneOffFireExpiresOnlyPastItsWindowAndOnlyWhenItMustBeOnTime) {
  struct Case {
    std::string extra;
    std::int64_t late_by;
    bool expires;
  };
  const Case cases[] = {
      {R"("temporality":"one_off","missed_fire_policy":"only_if_on_time")", 86401, true},
      {R"("temporality":"one_off","missed_fire_policy":"only_if_on_time")", 86400, false},
      {R"("temporality":"one_off","missed_fire_policy":"only_if_on_time","stale_after_seconds":60)", 61, true},
      {R"("temporality":"one_off","missed_fire_policy":"run_on_reopen")", 900000, false},
      {R"("temporality":"recurrent","interval_seconds":60,"missed_fire_policy":"only_if_on_time")", 900000, false},
  };
  for (const Case& c : cases) {
    const Task t = due(kNow - c.late_by, c.extra);
    auto report = tick_at(kNow);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->expired, c.expires ? 1u : 0u) << c.extra << " " << c.late_by;
    EXPECT_EQ(report->fired, c.expires ? 0u : 1u) << c.extra << " " << c.late_by;
    const Task after = reload(t);
    EXPECT_EQ(after.last_outcome_kind, c.expires ? std::optional<std::string>("expired") : std::nullopt);
    ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.delete_task(t.id); }));
  }
}

TEST_F(SchedulerTest, RunningNowTakesTheSameGatesAndSaysWhyItRefuses) {
  const Task t = due(kNow + 7 * 86400, R"("temporality":"one_off","ceiling":1)");
  std::vector<TaskFireEvent> emitted;
  auto emit = [&](TaskFireEvent e) { emitted.push_back(std::move(e)); };
  auto fired = with_store([&](TaskManagerStore& s) { return fire_now(s, t.id, kNow, emit); });
  ASSERT_TRUE(fired) << fired.error();
  EXPECT_FALSE(fired->late);
  EXPECT_EQ(fired->scheduled_at, std::nullopt);
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_EQ(reload(t).next_fire_at, std::nullopt);
  // In flight and at its ceiling: the in-flight refusal comes first.
  auto again = with_store([&](TaskManagerStore& s) { return fire_now(s, t.id, kNow, emit); });
  EXPECT_EQ(again.error(), fmt::format("task {} already has a run in flight — one run at a time", t.id));
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.run_finish(fired->run_id, RunAborted{}, std::nullopt); }));
  again = with_store([&](TaskManagerStore& s) { return fire_now(s, t.id, kNow, emit); });
  EXPECT_EQ(again.error(), fmt::format("task {} hit its ceiling (1 runs in the window, max 1)", t.id));
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.set_status(t.id, "paused"); }));
  again = with_store([&](TaskManagerStore& s) { return fire_now(s, t.id, kNow, emit); });
  EXPECT_EQ(again.error(), fmt::format("task {} is paused — only an active task runs", t.id));
  EXPECT_EQ(emitted.size(), 1u);
}

// Two processes' worth of connections on one file, each running its own manual fire of the
// same task at the same moment: the gates and the run are one step, so exactly one run opens.
TEST_F(SchedulerTest, TwoFiresOfOneTaskAtOnceOpenOneRun) {
  const Task t = due(kNow);
  TaskDatabase other(data_.located());
  std::atomic<int> ok{0}, refused{0};
  auto fire = [&](TaskDatabase& db) {
    auto r = db.run([&](TaskManagerStore& s) { return fire_now(s, t.id, kNow, {}); }).get();
    (r ? ok : refused)++;
  };
  for (int round = 0; round < 5; ++round) {
    std::thread a([&] { fire(*db_); });
    std::thread b([&] { fire(other); });
    a.join();
    b.join();
    auto runs = with_store([&](TaskManagerStore& s) { return s.list_runs(t.id, 100); });
    ASSERT_EQ(runs->size(), static_cast<std::size_t>(round + 1));
    ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.run_finish((*runs)[0].id, RunAborted{}, std::nullopt); }));
  }
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(refused.load(), 5);
}

TEST_F(SchedulerTest, RemindersComeOnceForEachFireAndEachOccurrence) {
  const Task t = due(kNow + 600, R"("temporality":"recurrent","interval_seconds":86400,"notify_policy":{"reminder_before_seconds":900})");
  const Task later = due(kNow + 600, R"("temporality":"one_off","notify_policy":{"reminder_before_seconds":300})");
  // A daily event whose first day started two days ago: its occurrence an hour from now has its
  // reminder due (offset 3600), as has the one that started yesterday within the window.
  auto request = codec::decode<NewEvent>(*codec::parse(fmt::format(
      R"({{"title":"Daily","start_at":{},"end_at":{},"recurrence_rule":"FREQ=DAILY","reminders":[3600]}})",
      kNow - 2 * 86400 + 3600, kNow - 2 * 86400 + 4200)));
  auto event = with_store([&](TaskManagerStore& s) { return s.create_event(*request); });
  ASSERT_TRUE(event) << event.error();
  auto zone = LocalZone::named("UTC");
  std::set<std::string> keys;
  for (int pass = 0; pass < 2; ++pass) {
    with_store([&](TaskManagerStore& s) { reminder_scan(s, kNow, keys, app_, *zone); });
  }
  auto task_reminders = events("task-reminder");
  ASSERT_EQ(task_reminders.size(), 1u);
  EXPECT_EQ(task_reminders[0]["task_id"], t.id);
  EXPECT_EQ(task_reminders[0]["sound_policy"], "inherit");
  EXPECT_TRUE(app::payload_fits_catalog("task-reminder", task_reminders[0]));
  auto event_reminders = events("event-reminder");
  ASSERT_EQ(event_reminders.size(), 2u);
  EXPECT_EQ(event_reminders[0]["start_at"], kNow - 86400 + 3600);
  EXPECT_EQ(event_reminders[1]["start_at"], kNow + 3600);
  EXPECT_TRUE(app::payload_fits_catalog("event-reminder", event_reminders[1]));
  EXPECT_TRUE(keys.contains(fmt::format("task:{}:{}:900", t.id, kNow + 600)));

  // The next fire after this one gets its own reminder; the lead of 300 comes when it is due.
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.set_next_fire(t.id, kNow + 700); }));
  with_store([&](TaskManagerStore& s) { reminder_scan(s, kNow + 300, keys, app_, *zone); });
  EXPECT_EQ(events("task-reminder").size(), 3u);
  (void)later;
}

// A negative lead puts the reminder after the fire, so it never comes while the fire is ahead;
// the most negative lead the request can carry too (its negation leaves the 64-bit range).
TEST_F(SchedulerTest, AReminderLeadBelowZeroNeverComesBeforeTheFire) {
  for (const std::string lead : {"-1", "-9223372036854775808"}) {
    SCOPED_TRACE(lead);
    const Task t = due(kNow + 600, fmt::format(R"("temporality":"one_off","notify_policy":{{"reminder_before_seconds":{}}})", lead));
    ASSERT_TRUE(t.notify_policy && t.notify_policy->reminder_before_seconds);
    auto zone = LocalZone::named("UTC");
    std::set<std::string> keys;
    with_store([&](TaskManagerStore& s) { reminder_scan(s, kNow, keys, app_, *zone); });
    EXPECT_TRUE(events("task-reminder").empty());
    ASSERT_TRUE(with_store([&](TaskManagerStore& s) { return s.delete_task(t.id); }));
  }
}

TEST_F(SchedulerTest, TheBootDigestExpiresWhatMayNoLongerRunAndCountsTheRest) {
  const std::int64_t boot = kNow;
  due(boot - 3600);
  due(boot);
  const Task stale = due(boot - 2 * 86400, R"("temporality":"one_off","missed_fire_policy":"only_if_on_time")");
  make_task(fmt::format(R"({{"title":"u","description":"","always_allow":false,"temporality":"one_off","next_fire_at":{}}})",
                        boot - 10));
  MissedFiresDigest digest = with_store([&](TaskManagerStore& s) { return boot_digest(s, boot, boot); }).value();
  EXPECT_EQ(digest.late_fires, 1u);
  EXPECT_EQ(digest.clean_fires, 1u);
  EXPECT_EQ(digest.expired, 1u);
  ASSERT_EQ(digest.items.size(), 3u);
  EXPECT_EQ(digest.items[0].kind, "expired");
  EXPECT_EQ(digest.items[0].task_id, stale.id);
  EXPECT_EQ(reload(stale).next_fire_at, std::nullopt);
  EXPECT_TRUE(app::payload_fits_catalog("missed-fires-digest", codec::to_plain_json(codec::to_value(digest))));
}

// The loop on a sealed store: while the vault is locked its passes do nothing; the first pass
// after the unlock reports the fire missed meanwhile, ticks it and keeps the clock going.
TEST_F(SchedulerTest, TheLoopWaitsForTheUnlockThenReportsAndFiresWhatWasMissed) {
  const Task late = due(now_unix() - 3600);
  db_.reset();
  crypto::MasterKey key;
  ASSERT_TRUE(vault_->with_master_key([&](crypto::KeyView k) { key = crypto::MasterKey(k); }));
  vault_->lock();

  std::atomic<int> lookups{0};
  std::mutex mutex;
  std::vector<std::string> seen;
  nlohmann::json clock;
  auto app = std::make_shared<app::HeadlessAppHandle>([&](const app::HeadlessAppHandle::Record& r) {
    std::lock_guard lock(mutex);
    seen.push_back(r.event);
    if (r.event == "task-clock") clock = r.payload;
  });
  auto db = std::make_shared<TaskDatabase>(data_.located());
  const auto data = data_.located();
  spawn_scheduler(app, {.period = std::chrono::milliseconds(50),
                        .find_data_dir = [&, data] {
                          ++lookups;
                          return std::optional<layout::DataDir>(data);
                        },
                        .open = [db](const std::filesystem::path&) { return db; }});
  auto wait_for = [](auto&& done) {
    for (int i = 0; i < 1200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };
  const bool passed_locked = wait_for([&] { return lookups >= 4; });
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(seen.empty()) << "a pass did something while the vault was locked";
  }
  vault_->unlock(std::move(key));
  const bool ticked = wait_for([&] {
    std::lock_guard lock(mutex);
    return std::count(seen.begin(), seen.end(), "task-clock") >= 2;
  });
  stop_scheduler();
  ASSERT_TRUE(passed_locked);
  ASSERT_TRUE(ticked);
  std::lock_guard lock(mutex);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "missed-fires-digest"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "task-fire"), 1);
  EXPECT_TRUE(app::payload_fits_catalog("task-clock", clock)) << clock;
  EXPECT_LT(std::find(seen.begin(), seen.end(), "missed-fires-digest") - seen.begin(),
            std::find(seen.begin(), seen.end(), "task-fire") - seen.begin());
  db_ = std::make_unique<TaskDatabase>(data_.located());
  EXPECT_EQ(reload(late).run_count, 1u);
}

// A series stored by an older program, begun 31 million years ago with a count nobody reaches:
// the pass announces its reminder and fires the due task, and while it works out and announces
// reminders the store stays free for the commands (a listing made from inside the announcement
// completes before the announcement returns).
TEST_F(SchedulerTest, APassRemindsOfAnAncientSeriesAndLeavesTheStoreToTheCommandsMeanwhile) {
  const Task task = due(now_unix() - 60);
  auto request = codec::decode<NewEvent>(*codec::parse(R"({"title":"Ancient","start_at":0,"end_at":60,"reminders":[172800]})"));
  auto event = with_store([&](TaskManagerStore& s) { return s.create_event(*request); });
  ASSERT_TRUE(event) << event.error();
  ASSERT_TRUE(with_store([&](TaskManagerStore& s) {
    return s.connection().execute(
        "UPDATE calendar_events SET start_at = -1000000000000000, end_at = -999999999999940, "
        "recurrence_rule = 'FREQ=DAILY;COUNT=999999999999999' WHERE id = ?1",
        event->id);
  }));
  db_.reset();

  auto db = std::make_shared<TaskDatabase>(data_.located());
  std::mutex mutex;
  std::vector<std::string> seen;
  std::optional<bool> listed_meanwhile;
  // A listing that could not run meanwhile runs once the pass lets go; it is waited for then.
  std::future<Result<std::vector<Task>>> listing;
  auto app = std::make_shared<app::HeadlessAppHandle>([&](const app::HeadlessAppHandle::Record& r) {
    if (r.event == "event-reminder" && !listed_meanwhile) {
      listing = std::async(std::launch::async, [db] {
        return db->run([](TaskManagerStore& s) { return s.list_tasks(std::nullopt, std::nullopt, std::nullopt); }).get();
      });
      const bool done = listing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      std::lock_guard lock(mutex);
      listed_meanwhile = done && listing.get().has_value();
    }
    std::lock_guard lock(mutex);
    seen.push_back(r.event);
  });
  const auto data = data_.located();
  spawn_scheduler(app, {.period = std::chrono::milliseconds(50),
                        .find_data_dir = [data] { return std::optional<layout::DataDir>(data); },
                        .open = [db](const std::filesystem::path&) { return db; }});
  bool fired = false;
  for (int i = 0; i < 2400 && !fired; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    fired = std::count(seen.begin(), seen.end(), "task-fire") > 0 && listed_meanwhile.has_value();
  }
  stop_scheduler();
  ASSERT_TRUE(fired);
  std::lock_guard lock(mutex);
  EXPECT_EQ(listed_meanwhile, true) << "the pass held the store while it announced reminders";
  EXPECT_GE(std::count(seen.begin(), seen.end(), "event-reminder"), 1);
  db_ = std::make_unique<TaskDatabase>(data_.located());
  EXPECT_EQ(reload(task).run_count, 1u);
}

TEST(FireRuleTest, TheDecisionAndTheNextFireFollowTheTask) {
  Task t;
  t.status = "active";
  t.temporality = "recurrent";
  t.interval_seconds = 60;
  t.next_fire_at = 100;
  t.ceiling = 2;
  EXPECT_EQ(fire_decision(t, false, 1, 100).label, "due-gates-open");
  EXPECT_EQ(fire_decision(t, false, 1, 99).label, "not-due");
  EXPECT_EQ(fire_decision(t, true, 5, 100).label, "in-flight-blocked");
  EXPECT_EQ(fire_decision(t, false, 2, 100).label, "ceiling-blocked");
  EXPECT_EQ(next_fire_after_fire(t, 1000), 1060);
  t.interval_seconds = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(next_fire_after_fire(t, 1000), std::nullopt);  // past the end of time: no next fire
  t.interval_seconds = 0;  // only an older program stored this
  EXPECT_EQ(next_fire_after_fire(t, 1000), std::nullopt);
  t.status = "paused";
  EXPECT_EQ(fire_decision(t, false, 0, 100).label, "not-active");
}

}  // namespace
}  // namespace quillmere::task_manager
