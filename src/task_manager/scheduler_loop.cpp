/*
 * Runs the scheduler on a thread of its own and works out which reminders are due. Each pass reads
 * the reminders' data through the database's run, announces from that copy outside it, and goes
 * back for the tick. The first successful opening sets boot_at_, which the digest and later ticks
 * measure lateness against, so first_open has to come before any tick. The set of announced keys
 * lives as long as the loop object. Starting and stopping go through one shared Running, whose
 * mutex keeps them from overlapping.
 */
#include "task_manager/scheduler_loop.h"

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "app/lanes.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "layout/data_folders.h"
#include "utils/log.h"

namespace quillmere::task_manager {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::task_manager::scheduler";
// In seconds. Both the store queries and the expansion of occurrences use it, so the two windows
// stay the same.
constexpr std::int64_t kDay = 86400;

std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both numbers have the same sign, so the sign of b alone tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// a - b, held at the 64-bit limits (b may be the most negative value, whose negation overflows).
std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Taking away a negative b can only overflow upward: 5 minus the most negative value is held at
  // the maximum.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

void say(const std::string& line) { std::fprintf(stderr, "[task_manager] %s\n", line.c_str()); }

void announce(app::AppHandle& app, const ReminderEvent& reminder) {
  const std::string_view name = std::holds_alternative<TaskReminder>(reminder) ? "task-reminder" : "event-reminder";
  try {
    app.emit(name, codec::to_plain_json(codec::to_value(reminder)));
  } catch (...) {
    say(fmt::format("{} emit failed", name));
  }
}

}  // namespace

std::string dedup_key(const ReminderEvent& reminder) {
  if (const auto* t = std::get_if<TaskReminder>(&reminder)) {
    // Task "t1" due at 1000 with a lead of 60 gives "task:t1:1000:60". The leading word keeps a
    // task and an event with equal numbers and ids apart.
    return fmt::format("task:{}:{}:{}", t->task_id, t->next_fire_at, t->reminder_before_seconds);
  }
  const auto& e = std::get<EventReminder>(reminder);
  return fmt::format("event:{}:{}:{}", e.event_id, e.start_at, e.offset);
}

ReminderSources reminder_sources(TaskManagerStore& store, std::int64_t now) {
  ReminderSources out;
  // The moment travels with the data, so announce_reminders judges by the same time the queries
  // used, however much later it runs.
  out.now = now;
  auto events = store.reminder_candidates(plus(now, -kDay), plus(now, kDay));
  // The two scans fail separately: a failed one is printed and leaves its list empty, and the
  // other's reminders still go out.
  if (!events) {
    say(fmt::format("the events' reminder scan failed: {}", events.error()));
  } else {
    out.events = std::move(*events);
  }
  auto tasks = store.tasks_with_reminders_in_horizon(now, kDay);
  if (!tasks) {
    say(fmt::format("the tasks' reminder scan failed: {}", tasks.error()));
  } else {
    out.tasks = std::move(*tasks);
  }
  return out;
}

void announce_reminders(const ReminderSources& sources, std::set<std::string>& keys, app::AppHandle& app,
                        const LocalZone& zone) {
  const std::int64_t now = sources.now;
  const std::int64_t from = plus(now, -kDay);
  const std::int64_t to = plus(now, kDay);
  for (const CalendarEvent& event : sources.events) {
    if (!event.reminders) continue;
    // Every occurrence of a series gets its reminders, at its own (possibly moved) start.
    auto occurrences = expand_event(event, from, to, zone);
    if (!occurrences) continue;  // a rule that does not read has no occurrences to remind of
    for (const Occurrence& occ : *occurrences) {
      // Both ends of the window are included.
      if (occ.start < from || occ.start > to) continue;
      for (std::int64_t offset : *event.reminders) {
        // Due once the start less the offset is reached: a start at 1000 with an offset of 300 is
        // announced from 700 on, not at 699. A start already past, by up to a day, still
        // qualifies.
        if (plus(occ.start, -offset) > now) continue;
        ReminderEvent reminder = EventReminder{event.id, occ.title, occ.start, offset, event.sound_policy};
        // The insert both tests and records the key; its second value is true only the first time.
        if (keys.insert(dedup_key(reminder)).second) announce(app, reminder);
      }
    }
  }
  for (const Task& task : sources.tasks) {
    if (!task.notify_policy || !task.next_fire_at || !task.notify_policy->reminder_before_seconds) continue;
    const std::int64_t lead = *task.notify_policy->reminder_before_seconds;
    // The held subtraction keeps an extreme lead from wrapping round. A fire at 5000 with a lead
    // of 600 is announced from 4400 on.
    if (minus(*task.next_fire_at, lead) > now) continue;
    ReminderEvent reminder = TaskReminder{task.id, task.title, *task.next_fire_at, lead,
                                          std::string(sound_policy_name(task.notify_policy->sound))};
    if (keys.insert(dedup_key(reminder)).second) announce(app, reminder);
  }
}

void reminder_scan(TaskManagerStore& store, std::int64_t now, std::set<std::string>& keys, app::AppHandle& app,
                   const LocalZone& zone) {
  announce_reminders(reminder_sources(store, now), keys, app, zone);
}

// Starts no runs: late and clean fires are only counted here and left for the tick to fire.
// Unassigned tasks are passed over as in tick, and a failed query gives an empty digest.
MissedFiresDigest boot_digest(TaskManagerStore& store, std::int64_t boot_at, std::int64_t now) {
  MissedFiresDigest digest;
  auto due = store.due_tasks(now);
  if (!due) {
    say(fmt::format("boot digest scan failed: {}", due.error()));
    return digest;
  }
  for (const Task& task : *due) {
    if (task.assignments.empty()) continue;
    std::string kind;
    if (missed_fire_verdict(task, boot_at, now) == MissedFireVerdict::kExpire) {
      // A task whose expiry could not be stored is left out of both the counts and the items.
      if (auto st = store.expire_task(task.id, task.next_fire_at.value_or(now)); !st) {
        say(fmt::format("boot digest expiry failed: {}", st.error()));
        continue;
      }
      ++digest.expired;
      kind = "expired";
    } else if (boot_at > 0 && task.next_fire_at && *task.next_fire_at < boot_at) {
      ++digest.late_fires;
      kind = "late";
    } else {
      ++digest.clean_fires;
      kind = "clean";
    }
    // The counters go on past the ten items, so they may add up to more than the list holds.
    if (digest.items.size() < 10) digest.items.push_back({task.id, task.title, kind, task.next_fire_at});
  }
  return digest;
}

// --- the loop ---

namespace {

class SchedulerLoop {
 public:
  SchedulerLoop(app::AppHandlePtr app, SchedulerOptions options) : app_(std::move(app)), options_(std::move(options)) {
    // Only the functions the caller left empty are filled in, so a given one is kept.
    if (!options_.find_data_dir) options_.find_data_dir = [] { return layout::DataDir::find(); };
    if (!options_.open) options_.open = [](const layout::DataDir& dir) { return task_database(dir); };
  }

  void run(std::stop_token stop) {
    const LocalZone zone = LocalZone::user();
    // Runs before the first sleep, so the digest need not wait a whole period when the store can
    // be opened at once.
    start_pass();
    while (sleep(stop)) pass(zone);
  }

 private:
  // The start steps: the boot digest, when the store opens now.
  void start_pass() {
    auto dir = options_.find_data_dir();
    if (!dir) return;
    auto db = options_.open(*dir);
    // Waits for the work to end, so nothing queued here is still using this object when the first
    // pass begins. If the store does not open, boot_at_ stays empty and the next pass tries again.
    db->run([&](TaskManagerStore& store) { first_open(store); }).get();
  }

  // The first moment the store is open: orphaned runs are handed out and the missed fires
  // reported.
  void first_open(TaskManagerStore& store) {
    // Called at the start and again in each pass; a set boot_at_ makes the later calls do nothing.
    if (boot_at_) return;
    boot_at_ = now_unix();
    if (auto n = deliver_orphaned_runs(store, *app_); !n) say(n.error());
    // One moment serves as both start time and now.
    const MissedFiresDigest digest = boot_digest(store, *boot_at_, *boot_at_);
    if (digest.late_fires == 0 && digest.expired == 0) return;
    utils::log_info(kLogTarget, "[task_manager] boot digest: late={} clean={} expired={}", digest.late_fires,
                    digest.clean_fires, digest.expired);
    try {
      app_->emit("missed-fires-digest", codec::to_plain_json(codec::to_value(digest)));
    } catch (const std::exception& e) {
      say(fmt::format("missed-fires-digest emit failed: {}", e.what()));
    }
  }

  // False when the loop is to stop.
  bool sleep(const std::stop_token& stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Nothing notifies the variable and the predicate is always false, so the wait ends by timeout
    // or stop request, and the last test tells the two apart.
    return !cv.wait_for(lock, stop, options_.period, [] { return false; }) && !stop.stop_requested();
  }

  void pass(const LocalZone& zone) {
    auto dir = options_.find_data_dir();
    if (!dir) {
      say("tick skipped: QuillmereData unresolved");
      return;
    }
    auto db = options_.open(*dir);
    // Three steps, so that the commands' work can run between them: what the reminders need is
    // read on the database's sequence, the reminders are worked out and announced off it, and
    // the tick goes back to it.
    auto sources = db->run([&](TaskManagerStore& store) {
                       first_open(store);
                       if (auto n = deliver_orphaned_runs(store, *app_); !n) say(n.error());
                       try {
                         app_->emit("task-clock", now_unix());
                       } catch (...) {
                       }
                       return Result<ReminderSources>(reminder_sources(store, now_unix()));
                     }).get();
    if (!sources) {
      say(fmt::format("tick skipped: the store failed to open: {}", sources.error()));
      return;
    }
    {
      std::lock_guard lock(keys_mutex_);
      announce_reminders(*sources, keys_, *app_, zone);
    }
    Status done = db->run([&](TaskManagerStore& store) {
                      // boot_at_ is set by now, because this step is reached only after the one
                      // that calls first_open succeeded. The time is read anew, since announcing
                      // may have taken a while.
                      auto report = tick(store, *boot_at_, now_unix(), *app_, options_.observe);
                      if (!report) {
                        say(fmt::format("tick failed (the loop continues): {}", report.error()));
                      } else if (report->fired || report->expired || report->healed || report->errors) {
                        utils::log_info(kLogTarget,
                                        "[task_manager] [686B] tick: fired={} blockedInFlight={} blockedCeiling={} "
                                        "blockedUnassigned={} expired={} healed={} errors={}",
                                        report->fired, report->blocked_in_flight, report->blocked_ceiling,
                                        report->blocked_unassigned, report->expired, report->healed, report->errors);
                      }
                    }).get();
    if (!done) say(fmt::format("tick skipped: the store failed to open: {}", done.error()));
  }

  app::AppHandlePtr app_;
  SchedulerOptions options_;
  std::optional<std::int64_t> boot_at_;  // on the database's sequence
  std::mutex keys_mutex_;
  // Keys are not removed while the loop lives; a new loop starts with an empty set.
  std::set<std::string> keys_;
};

struct Running {
  std::mutex mutex;
  std::unique_ptr<SchedulerLoop> loop;
  app::ModuleThread thread{"task-scheduler"};
};

Running& running() {
  // Made on first use and not destroyed at exit, so no static destructor runs into a thread that
  // is still working.
  static auto* r = new Running();
  return *r;
}

}  // namespace

void spawn_scheduler(app::AppHandlePtr app, SchedulerOptions options) {
  Running& r = running();
  std::lock_guard lock(r.mutex);
  // This test also guards the next line: the thread holds a plain pointer to the loop, which may
  // be replaced only while no thread runs.
  if (r.thread.running() || !app) return;
  r.loop = std::make_unique<SchedulerLoop>(std::move(app), std::move(options));
  SchedulerLoop* loop = r.loop.get();
  r.thread.start([loop](std::stop_token stop) { loop->run(std::move(stop)); });
}

void stop_scheduler() {
  Running& r = running();
  std::lock_guard lock(r.mutex);
  // The thread must have ended before the loop is released, because it works through that plain
  // pointer.
  r.thread.stop();
  r.loop.reset();
}

}  // namespace quillmere::task_manager
