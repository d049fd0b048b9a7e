// The scheduler's pass over due tasks (tick) and the manual run (fire_now).
//
// A fire is one step: the gates (one run in flight, the ceiling) are checked, the run is opened
// and the next fire time is stored in one write transaction, so no two fires of one task can
// pass the gates together, from this process or another. Only then is "task-fire" emitted, and
// the run marked as handed to the page; a run recorded but never handed out (the program ended in
// between) is handed out by the next start (deliver_orphaned_runs), so a fire is neither lost
// nor run twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "task_manager/task_database.h"

namespace quillmere::task_manager {

struct TickReport {
  std::uint32_t fired = 0;
  std::uint32_t blocked_in_flight = 0;
  std::uint32_t blocked_ceiling = 0;
  std::uint32_t blocked_unassigned = 0;
  std::uint32_t expired = 0;
  std::uint32_t healed = 0;
  std::uint32_t errors = 0;
  friend bool operator==(const TickReport&, const TickReport&) = default;
};

struct FireDecision {
  std::string_view label;  // "not-active", "not-due", "in-flight-blocked", "ceiling-blocked", "due-gates-open"
  bool fire = false;
};

enum class MissedFireVerdict { kFire, kExpire };

FireDecision fire_decision(const Task& task, bool in_flight, std::uint32_t count, std::int64_t now);
MissedFireVerdict missed_fire_verdict(const Task& task, std::int64_t boot_at, std::int64_t now);
// A recurrent task's next fire is one interval after this fire (missed intervals are not made
// up); a one-off task has none.
std::optional<std::int64_t> next_fire_after_fire(const Task& task, std::int64_t now);

// The steps of one fire, for a test that ends the process in between: the gates passed inside the
// open transaction, the run committed, the event emitted, the delivery recorded.
enum class FireStep { kGated, kRecorded, kEmitted, kDelivered };
using FireStepObserver = std::function<void(FireStep)>;

using FireEmitter = std::function<void(TaskFireEvent)>;

// "task-fire" with the event's value form; a failure is printed and changes nothing else.
void emit_task_fire(app::AppHandle& app, const TaskFireEvent& event);

Result<TickReport> tick(TaskManagerStore& store, std::int64_t boot_at, std::int64_t now, app::AppHandle& app,
                        const FireStepObserver& observe = {});

// Runs a task now through the same gates, whatever its next fire time; refusals in words.
Result<TaskFireEvent> fire_now(TaskManagerStore& store, std::string_view task_id, std::int64_t now,
                               const FireEmitter& emit, const FireStepObserver& observe = {});

// Hands out again the runs that a process now gone recorded but never delivered; gives how many.
Result<std::uint32_t> deliver_orphaned_runs(TaskManagerStore& store, app::AppHandle& app);

}  // namespace quillmere::task_manager
