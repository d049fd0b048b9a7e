// Costs of the scheduler, each beside a baseline measured in the same run:
// - BM_SchedulerPass: one pass (heal, orphaned runs, the reminder scan and a tick) over 10,000
//   tasks and 10,000 events, beside the queries that read the same rows alone (the due tasks, the
//   tasks with a reminder ahead and the events with reminders). Of the tasks, 1,000 are due and
//   held back by a run in flight, 9,000 fire within the day with a reminder; of the events, 9,000
//   start within the day and 1,000 are weekly series. Goal: ratio at most 2.
// - BM_ExpandYear: a year of a weekly event with 20 exceptions (10 skipped, 10 moved or changed)
//   beside the same year of the event without them. Goal: ratio at most 2.
// Run: build/bench/task_manager/bench_task_manager [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "app/app_handle.h"
#include "codec/codec.h"
#include "crypto/vault.h"
#include "support/pass_times.h"
#include "task_manager/recurrence.h"
#include "task_manager/scheduler.h"
#include "task_manager/scheduler_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using namespace quillmere::task_manager;

constexpr std::int64_t kNow = 1'900'000'000;

// Emits nowhere: the pass is measured, not the page.
class NullApp : public app::AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void send_channel(app::ChannelRef, const nlohmann::ordered_json&) override {}
  void mute_channel(app::ChannelRef) override {}
  bool show_and_focus(std::string_view) override { return false; }
};

struct Store {
  fs::path root;
  std::unique_ptr<TaskDatabase> db;
  Store() {
    std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    crypto::MasterKey key;
    for (size_t i = 0; i < crypto::kKeySize; ++i) key.data()[i] = static_cast<std::uint8_t>(i * 5);
    crypto::init_global_vault()->unlock(std::move(key));
    db = std::make_unique<TaskDatabase>(quillmere::layout::DataDir::adopt(root));
    auto filled = db->run([](TaskManagerStore& s) -> Status {
                      return s.connection().transaction([&](database::Connection&) -> Status { return fill(s); });
                    }).get();
    if (!filled) std::abort();
  }
  ~Store() {
    db.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  static Status fill(TaskManagerStore& s) {
    for (int i = 0; i < 10'000; ++i) {
      NewTask t;
      t.title = fmt::format("task {}", i);
      t.temporality = "one_off";
      t.assignments = {{"ivra", ""}};
      const bool held = i < 1'000;
      t.next_fire_at = held ? kNow - i : kNow + 60 + i;
      t.notify_policy = NotifyPolicy{.reminder_before_seconds = 600};
      auto task = s.create_task(t);
      if (!task) return fail(task.error());
      if (held) {
        if (auto run = s.run_start(task->id, kNow - 10); !run) return fail(run.error());
      }
    }
    for (int i = 0; i < 10'000; ++i) {
      NewEvent e;
      e.title = fmt::format("event {}", i);
      const bool series = i < 1'000;
      e.start_at = series ? kNow - 200 * 86400 + i * 60 : kNow - 80000 + i * 16;
      e.end_at = e.start_at + 1800;
      if (series) e.recurrence_rule = "FREQ=WEEKLY";
      e.reminders = std::vector<std::int64_t>{600, 3600};
      if (auto ev = s.create_event(e); !ev) return fail(ev.error());
    }
    return {};
  }
};

Store& store() {
  static Store* s = new Store();
  return *s;
}

void BM_SchedulerPass(benchmark::State& state) {
  Store& s = store();
  NullApp app;
  const LocalZone zone = LocalZone::user();
  quillmere::bench::PassTimes times(state, 1e3, {"pass_ms", "queries_ms"});
  std::size_t rows = 0;
  for (auto _ : state) {
    // A fresh key set each pass, so every reminder is built and announced as on a first pass.
    std::set<std::string> keys;
    times.time(0, [&] {
      (void)s.db->run([&](TaskManagerStore& st) {
              (void)st.heal_in_flight(kNow, 900);
              (void)st.take_orphaned_runs();
              reminder_scan(st, kNow, keys, app, zone);
              return tick(st, kNow - 3600, kNow, app);
            }).get();
    });
    times.time(1, [&] {
      (void)s.db->run([&](TaskManagerStore& st) {
              rows = st.due_tasks(kNow)->size() + st.tasks_with_reminders_in_horizon(kNow, 86400)->size() +
                     st.reminder_candidates(kNow - 86400, kNow + 86400)->size();
              return 0;
            }).get();
    });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
  state.counters["rows"] = static_cast<double>(rows);
}

CalendarEvent weekly_event(bool with_exceptions) {
  CalendarEvent e;
  e.id = "event-1";
  e.title = "Weekly";
  e.start_at = kNow;
  e.end_at = kNow + 3600;
  e.recurrence_rule = "FREQ=WEEKLY;BYDAY=MO";
  if (!with_exceptions) return e;
  const std::int64_t week = 7 * 86400;
  const LocalZone zone = LocalZone::user();
  auto rule = parse_recurrence_rule(*e.recurrence_rule);
  auto keys = occurrence_keys(*rule, e.start_at, e.start_at, e.start_at + 52 * week, zone);
  std::vector<std::int64_t> skipped;
  codec::Value overrides = codec::Value::object();
  for (int i = 0; i < 20; ++i) {
    const std::int64_t key = keys[static_cast<std::size_t>(i * 2)];
    if (i % 2 == 0) {
      skipped.push_back(key);
    } else {
      codec::Value o = codec::Value::object();
      o.set("start_at", key + 3600);
      o.set("title", "Moved");
      overrides.set(std::to_string(key), std::move(o));
    }
  }
  e.recurrence_exdates = skipped;
  e.recurrence_overrides = overrides;
  return e;
}

void BM_ExpandYear(benchmark::State& state) {
  const LocalZone zone = LocalZone::user();
  const CalendarEvent with = weekly_event(true);
  const CalendarEvent without = weekly_event(false);
  const std::int64_t year_end = kNow + 365 * 86400;
  quillmere::bench::PassTimes times(state, 1e6, {"exceptions_us", "plain_us"});
  std::size_t n = 0;
  for (auto _ : state) {
    times.time(0, [&] { n = expand_event(with, kNow, year_end, zone)->size(); });
    times.time(1, [&] { benchmark::DoNotOptimize(expand_event(without, kNow, year_end, zone)->size()); });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
  state.counters["occurrences"] = static_cast<double>(n);
}

BENCHMARK(BM_SchedulerPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ExpandYear)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
