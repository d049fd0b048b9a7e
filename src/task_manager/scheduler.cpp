/*
 * Decides when a task may run, records the run and hands it out as an event. tick takes the due
 * tasks one by one and fire_now takes a single task by id, and both pass through gate_and_start,
 * which returns a run only when the gates were open and the run was stored. The event is built
 * from the task as it was read before the fire, then goes to deliver, which emits first and marks
 * the run afterwards. Runs left unmarked take the same last step through deliver_orphaned_runs.
 * Store errors come back as failed results, except a failed delivery mark, which is only printed.
 */
#include "task_manager/scheduler.h"

#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"

namespace quillmere::task_manager {

// The first gate that is shut gives the label, so the order of the tests matters. A task without a
// fire time is never due, and one whose time equals now is. With a ceiling of 3, a count of 2
// passes and a count of 3 is blocked.
FireDecision fire_decision(const Task& task, bool in_flight, std::uint32_t count, std::int64_t now) {
  if (task.status != "active") return {"not-active", false};
  if (!task.next_fire_at || *task.next_fire_at > now) return {"not-due", false};
  if (in_flight) return {"in-flight-blocked", false};
  if (task.ceiling && static_cast<std::int64_t>(count) >= *task.ceiling) return {"ceiling-blocked", false};
  return {"due-gates-open", true};
}

// Only a one-off task with the "only_if_on_time" policy can expire, and only when boot_at is known
// (not 0); everything else fires however late it is.
MissedFireVerdict missed_fire_verdict(const Task& task, std::int64_t boot_at, std::int64_t now) {
  if (boot_at == 0 || task.missed_fire_policy != "only_if_on_time" || task.temporality != "one_off" ||
      !task.next_fire_at) {
    return MissedFireVerdict::kFire;
  }
  std::int64_t late = 0;
  // A fire time so far in the past that the difference overflows counts as the greatest lateness
  // instead of wrapping to a negative one.
  if (__builtin_sub_overflow(now, *task.next_fire_at, &late)) late = std::numeric_limits<std::int64_t>::max();
  // The limit itself still fires: with the default, 86400 seconds late fires and 86401 expires.
  return late > task.stale_after_seconds.value_or(86400) ? MissedFireVerdict::kExpire : MissedFireVerdict::kFire;
}

std::optional<std::int64_t> next_fire_after_fire(const Task& task, std::int64_t now) {
  if (task.temporality != "recurrent" || !task.interval_seconds) return std::nullopt;
  // A period below one second (stored by an older program) would be due again at once, forever.
  if (*task.interval_seconds < 1) return std::nullopt;
  // Counted from now, not from the stored fire time: due at 1000 with an interval of 60 but fired
  // at 1075, the next is 1135. A sum that overflows gives no next fire, since a wrapped one would
  // lie in the past and be due at once.
  std::int64_t next = 0;
  if (__builtin_add_overflow(now, *task.interval_seconds, &next)) return std::nullopt;
  return next;
}

void emit_task_fire(app::AppHandle& app, const TaskFireEvent& event) {
  // A standard exception stops here, so one failed emit does not break off the caller's loop over
  // the remaining tasks.
  try {
    app.emit("task-fire", codec::to_plain_json(codec::to_value(event)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[task_manager] task-fire emit failed: %s\n", e.what());
  }
}

namespace {

TaskFireEvent fire_event(const Task& task, const TaskRun& run, bool late) {
  TaskFireEvent e;
  e.task_id = task.id;
  e.run_id = run.id;
  e.session_id = task.session_id;
  e.title = task.title;
  e.description = task.description;
  e.assignments = task.assignments;
  e.late = late;
  // The task must be the copy read before the fire, because by now the store already holds the
  // following fire time.
  if (late) e.scheduled_at = task.next_fire_at;
  e.open_tab_on_fire = task.open_tab_on_fire;
  return e;
}

// What the gates said inside the fire's transaction.
struct Gated {
  FireDecision decision;
  bool in_flight = false;
  std::uint32_t count = 0;
  // Set only when the run and the next fire time were both stored; callers test this, not the
  // decision, to learn whether a fire took place.
  std::optional<TaskRun> run;
};

// The gates of one task as stored now.
Status check_gates(TaskManagerStore& store, const Task& task, std::int64_t now, bool due_check, Gated& out) {
  auto in_flight = store.has_in_flight_run(task.id);
  if (!in_flight) return fail(in_flight.error());
  out.in_flight = *in_flight;
  // The same Gated is filled twice in one fire, so the count of the earlier check is cleared for a
  // task that has no ceiling.
  out.count = 0;
  if (task.ceiling) {
    auto count = store.runs_in_window(task.id, task.ceiling_window_seconds.value_or(86400), now);
    if (!count) return fail(count.error());
    out.count = *count;
  }
  if (due_check) {
    out.decision = fire_decision(task, out.in_flight, out.count, now);
  } else {
    // The manual form leaves out status and fire time, so its caller must check the status itself.
    out.decision = out.in_flight ? FireDecision{"in-flight-blocked", false}
                   : (task.ceiling && static_cast<std::int64_t>(out.count) >= *task.ceiling)
                       ? FireDecision{"ceiling-blocked", false}
                       : FireDecision{"due-gates-open", true};
  }
  return {};
}

// The gates, the run and the next fire as one write transaction. A task its gates hold back is
// told so without taking the write lock; one they let through is read and gated again inside the
// transaction, so what decides is what is stored at that moment.
Result<Gated> gate_and_start(TaskManagerStore& store, const Task& seen, std::int64_t now, bool due_check,
                             const FireStepObserver& observe) {
  Gated out;
  if (auto st = check_gates(store, seen, now, due_check, out); !st) return fail(st.error());
  if (!out.decision.fire) return out;
  Status done = store.connection().transaction([&](database::Connection&) -> Status {
    auto fresh = store.get_task(seen.id);
    if (!fresh) return fail(fresh.error());
    if (!*fresh) return fail(fmt::format("task {} not found", seen.id));
    Task task = std::move(**fresh);
    // Overwrites what the first check found, so a refusal reported to the caller comes from this
    // later reading.
    if (auto st = check_gates(store, task, now, due_check, out); !st) return st;
    // A gate that shut in the meantime is no error: the transaction ends well and the run stays
    // empty.
    if (!out.decision.fire) return {};
    if (observe) observe(FireStep::kGated);
    auto run = store.run_start(task.id, now);
    if (!run) return fail(run.error());
    if (auto st = store.set_next_fire(task.id, next_fire_after_fire(task, now)); !st) return st;
    out.run = std::move(*run);
    return {};
  });
  if (!done) return fail(done.error());
  if (out.run && observe) observe(FireStep::kRecorded);
  return out;
}

void deliver(TaskManagerStore& store, const TaskFireEvent& event, const std::function<void()>& hand_out,
             const FireStepObserver& observe) {
  hand_out();
  if (observe) observe(FireStep::kEmitted);
  // Marked only after hand_out has returned, so a process that ends in between leaves the run
  // unmarked, to be handed out again. A failed mark is printed and the fire still counts.
  if (auto st = store.mark_delivered(event.run_id, now_unix()); !st) {
    std::fprintf(stderr, "[task_manager] %s\n", st.error().c_str());
  } else if (observe) {
    observe(FireStep::kDelivered);
  }
}

}  // namespace

Result<TickReport> tick(TaskManagerStore& store, std::int64_t boot_at, std::int64_t now, app::AppHandle& app,
                        const FireStepObserver& observe) {
  TickReport report;
  // Healing goes before the due tasks are read, so the gates below see the store as it leaves it.
  auto healed = store.heal_in_flight(now, 900);
  if (!healed) return fail(healed.error());
  report.healed = static_cast<std::uint32_t>(*healed);
  auto due = store.due_tasks(now);
  if (!due) return fail(due.error());
  for (const Task& task : *due) {
    // Comes before the expiry test, so a task with no agent is neither fired nor expired here.
    if (task.assignments.empty()) {
      ++report.blocked_unassigned;
      continue;
    }
    if (missed_fire_verdict(task, boot_at, now) == MissedFireVerdict::kExpire) {
      if (auto st = store.expire_task(task.id, task.next_fire_at.value_or(now)); !st) return fail(st.error());
      ++report.expired;
      continue;
    }
    auto gated = gate_and_start(store, task, now, true, observe);
    if (!gated) return fail(gated.error());
    if (gated->run) {
      // With boot_at 160, a fire due at 159 is late and one due at 160 is not.
      const bool late = boot_at > 0 && task.next_fire_at && *task.next_fire_at < boot_at;
      const TaskFireEvent event = fire_event(task, *gated->run, late);
      deliver(store, event, [&] { emit_task_fire(app, event); }, observe);
      ++report.fired;
    } else if (gated->decision.label == "in-flight-blocked") {
      ++report.blocked_in_flight;
    } else if (gated->decision.label == "ceiling-blocked") {
      ++report.blocked_ceiling;
    }
  }
  return report;
}

Result<TaskFireEvent> fire_now(TaskManagerStore& store, std::string_view task_id, std::int64_t now,
                               const FireEmitter& emit, const FireStepObserver& observe) {
  auto found = store.get_task(task_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(fmt::format("task {} not found", task_id));
  const Task& task = **found;
  if (task.status != "active") return fail(fmt::format("task {} is {} — only an active task runs", task_id, task.status));
  if (task.assignments.empty()) {
    return fail(fmt::format("task {} has no assigned agent — nothing would execute the run", task_id));
  }
  auto gated = gate_and_start(store, task, now, false, observe);
  if (!gated) return fail(gated.error());
  if (!gated->run) {
    // Asked in the same order as the gates, so the words match the gate that refused.
    if (gated->in_flight) return fail(fmt::format("task {} already has a run in flight — one run at a time", task_id));
    return fail(fmt::format("task {} hit its ceiling ({} runs in the window, max {})", task_id, gated->count,
                            task.ceiling.value_or(0)));
  }
  TaskFireEvent event = fire_event(task, *gated->run, false);
  event.task_id = std::string(task_id);
  deliver(store, event, [&] { if (emit) emit(event); }, observe);
  return event;
}

Result<std::uint32_t> deliver_orphaned_runs(TaskManagerStore& store, app::AppHandle& app) {
  auto orphans = store.take_orphaned_runs();
  if (!orphans) return fail(orphans.error());
  for (const TaskFireEvent& event : *orphans) deliver(store, event, [&] { emit_task_fire(app, event); }, {});
  return static_cast<std::uint32_t>(orphans->size());
}

}  // namespace quillmere::task_manager
