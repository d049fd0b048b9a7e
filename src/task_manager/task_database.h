// The task database: `<data directory>/task_manager/tasks.db`, holding the tasks, their run
// ledger and the calendar events. It is sealed under the vault (the tasks are the user's
// instructions to agents), so it opens only while the vault is unlocked.
//
// One TaskDatabase per data directory and process (task_database()), its connection on the
// database layer's own sequence: the work of the scheduler, the commands and the agent tools runs
// one piece after another, and a piece that must be one step (a fire's gates and its run) runs
// in one write transaction, which also keeps another process's writes out.
//
// TaskManagerStore is the view of the open connection that the work receives: the task
// operations, the run ledger and the event operations are its methods (task_store.cpp,
// run_ledger.cpp, event_store.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "database/database.h"
#include "layout/data_folders.h"
#include "task_manager/event_records.h"
#include "task_manager/records.h"
#include "task_manager/requests.h"
#include "task_manager/run_ledger.h"

namespace quillmere::task_manager {

// Whole seconds since the Unix epoch (0 before it).
std::int64_t now_unix();
// "<prefix>-<nanoseconds since the epoch>" ("<prefix>-0" before it).
std::string new_id(std::string_view prefix);
// Defaults of boolean request fields that are true when absent.
constexpr bool default_true() { return true; }

// `<data directory>/task_manager`.
std::filesystem::path domain_dir(const layout::DataDir& data_dir);

// The schema steps: the tasks table, the former single assignee as a list, the calendar, the
// ledger's "expired" outcome, notification and reminder columns, and the owner of each run.
std::vector<database::Migration> task_migrations();

// This process as the owner of the runs it opens: "<pid>:<start time in clock ticks>", so a
// reused pid never passes for a live owner.
std::string this_process_owner();
// Whether the process named by an owner text still runs.
bool owner_alive(std::string_view owner);

// The in-flight heal: settles as "interrupted" (class "read_error", attempts 0, finished now)
// the runs in flight whose owner process is gone and that were delivered to the page (an
// undelivered one is handed out again, see take_orphaned_runs), and runs without an owner that
// fired `grace` seconds or more before now. Gives the number settled.
Result<std::int64_t> heal_in_flight_conn(database::Connection& conn, std::int64_t now, std::int64_t grace);

class TaskManagerStore {
 public:
  explicit TaskManagerStore(database::Connection& conn) : conn_(conn) {}
  database::Connection& connection() { return conn_; }

  Result<std::int64_t> heal_in_flight(std::int64_t now, std::int64_t grace) {
    return heal_in_flight_conn(conn_, now, grace);
  }

  // --- tasks (task_store.cpp) ---
  Result<Task> create_task(const NewTask& request);
  Result<std::optional<Task>> get_task(std::string_view id);
  Result<std::vector<Task>> list_tasks(const std::optional<std::string>& status,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& session_id);
  Result<Task> patch_task(std::string_view id, const TaskPatch& patch);
  Result<Task> set_status(std::string_view id, std::string_view status);
  Result<Task> set_session(std::string_view id, const std::optional<std::string>& session_id);
  Result<Task> set_assignments(std::string_view id, const std::vector<TaskAssignment>& assignments);
  Status set_next_fire(std::string_view id, std::optional<std::int64_t> at);
  Result<Task> expire_task(std::string_view id, std::int64_t missed_at);
  Status delete_task(std::string_view id);
  Result<std::vector<Task>> list_in_range(std::int64_t from, std::int64_t to,
                                          const std::optional<std::vector<std::string>>& statuses);
  Result<std::vector<Task>> due_tasks(std::int64_t now);
  Result<std::vector<Task>> tasks_with_reminders_in_horizon(std::int64_t now, std::int64_t horizon);
  Result<std::vector<Task>> visible_tasks_for(std::string_view agent, const std::vector<std::string>& workspaces,
                                              bool access_configured);

  // --- run ledger (run_ledger.cpp) ---
  Result<TaskRun> run_start(std::string_view task_id, std::int64_t fired_at);
  Status run_finish(std::string_view run_id, const RunOutcome& outcome, std::optional<std::int64_t> started_at);
  Result<std::optional<TaskRun>> get_run(std::string_view run_id);
  Result<std::vector<TaskRun>> list_runs(std::string_view task_id, std::uint32_t limit);
  Result<std::vector<TaskRunRangeRow>> runs_in_range(std::int64_t from, std::int64_t to);
  Result<std::uint32_t> runs_in_window(std::string_view task_id, std::int64_t window, std::int64_t now);
  Result<bool> has_in_flight_run(std::string_view task_id);
  Result<std::vector<TaskFireEvent>> unsettled_runs(std::int64_t now, std::int64_t min_age, std::int64_t max_age);
  // Marks a run as handed to the page.
  Status mark_delivered(std::string_view run_id, std::int64_t now);
  // The runs in flight that a process now gone opened and never handed to the page: each is
  // taken over by this process and given back, oldest first, to be delivered now.
  Result<std::vector<TaskFireEvent>> take_orphaned_runs();

  // --- calendar events (event_store.cpp) ---
  Result<CalendarEvent> create_event(const NewEvent& request);
  Result<std::optional<CalendarEvent>> get_event(std::string_view id);
  Result<CalendarEvent> patch_event(std::string_view id, const EventPatch& patch, std::string_view actor);
  Status delete_event(std::string_view id);
  Result<CalendarEvent> move_occurrence(std::string_view id, std::int64_t key, std::int64_t start, std::int64_t end,
                                        std::string_view actor);
  Result<CalendarEvent> patch_occurrence(std::string_view id, std::int64_t key, const OccurrencePatch& patch,
                                         std::string_view actor);
  Result<CalendarEvent> delete_occurrence(std::string_view id, std::int64_t key, std::string_view actor);
  Result<std::vector<CalendarEvent>> list_events_in_range(std::int64_t from, std::int64_t to,
                                                          const std::optional<std::string>& workspace_id);
  Result<std::vector<CalendarEvent>> events_with_reminders_in_window(std::int64_t from, std::int64_t to);
  // The events with reminders that may have an occurrence starting in [from, to]: those whose own
  // start lies there, and every series that starts at or before `to`.
  Result<std::vector<CalendarEvent>> reminder_candidates(std::int64_t from, std::int64_t to);

 private:
  database::Connection& conn_;
};

class TaskDatabase {
 public:
  explicit TaskDatabase(const layout::DataDir& data_dir,
                        database::Sealing sealing = database::Sealing::kSealed);

  // Runs work(TaskManagerStore&) on the database's sequence. The first work after the file opens
  // heals the runs whose process is gone.
  template <class F>
  auto run(F&& work) {
    return db_.run([this, work = std::forward<F>(work)](database::Connection& conn) mutable {
      TaskManagerStore store(conn);
      heal_once(store);
      return work(store);
    });
  }
  const std::filesystem::path& path() const { return db_.path(); }
  database::Database& database() { return db_; }

 private:
  void heal_once(TaskManagerStore& store);
  database::Database db_;
  bool healed_ = false;  // on the sequence only
};

// The process's TaskDatabase of a data directory, made on first use.
std::shared_ptr<TaskDatabase> task_database(const layout::DataDir& data_dir);
// Drops every TaskDatabase (their sequences end after the work handed in); the exit sequence.
void close_task_databases();

// Reads a row of the nine run columns in table order.
Result<TaskRun> run_from_row(const database::Statement& row);

// Whether an agent sees a task: assigned by name; else, with its access configured, a task
// without a workspace or of one of its workspaces.
bool task_visible_to(const Task& task, std::string_view agent, const std::vector<std::string>& workspaces,
                     bool access_configured);
// A workspace id given must hold a visible character.
Status validate_workspace_id(const std::optional<std::string>& workspace_id);

}  // namespace quillmere::task_manager
