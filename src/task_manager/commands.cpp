/*
 * Binds named interface commands to operations on the task store. A handler passes its work to
 * on_store, which opens the database, queues the work there and blocks for the outcome; for a
 * change, announced then emits the matching event if that outcome is a success. Commands that only
 * read skip the announcing step. Refusals come back as Result or Status errors, and exceptions are
 * turned into the same form where the work runs.
 */
#include "task_manager/commands.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/command_args.h"
#include "layout/data_folders.h"
#include "task_manager/scheduler.h"

namespace quillmere::task_manager {

namespace {

// The actor stamped on every change the user makes from the interface.
constexpr std::string_view kUser = "user";
// Used when a run listing names no limit; a given limit goes to the store as it is, 0 included.
constexpr std::uint32_t kDefaultRunLimit = 50;

// The event carries no data, so a listener has to read the store again. An exception from emit is
// logged and swallowed: the handlers here emit after the store has answered, and a change already
// made must not be reported as failed.
void emit_null(const app::AppHandlePtr& app, std::string_view name) {
  if (!app) return;
  try {
    app->emit(name, nullptr);
  } catch (const std::exception& e) {
    // A string_view need not end in a zero byte, so its length is passed as the int precision that
    // "%.*s" expects.
    std::fprintf(stderr, "[task_manager] %.*s emit failed: %s\n", static_cast<int>(name.size()), name.data(),
                 e.what());
  }
}

// Strips one layer of Result, so work that returns a Result<Task> and work that returns a plain
// Task both give the command a Result<Task>, not a Result inside a Result.
template <class T>
struct UnwrapResult {
  using type = T;
};
template <class T>
struct UnwrapResult<Result<T>> {
  using type = T;
};

// Runs work(TaskManagerStore&) on the task database and waits for it. The work's own result
// (a Result, a Status) passes through; an exception it throws becomes the command's error.
template <class F>
auto on_store(F work) {
  using R = std::invoke_result_t<F&, TaskManagerStore&>;
  using Out = std::conditional_t<std::is_same_v<R, Status>, Status, Result<typename UnwrapResult<R>::type>>;
  // The shared pointer stays in this frame until get() has returned, so the database outlives the
  // work queued on it.
  auto db = open_store();
  if (!db) return Out(fail(db.error()));
  // The wait is also what lets handlers capture their parameters by reference: those live in the
  // handler's frame, which stays in place until get() returns. If this returned earlier, the
  // queued work would read dead references.
  return (*db)
      ->run([work = std::move(work)](TaskManagerStore& store) mutable -> Out {
        // Caught inside the queued work, so a throw reaches the waiting command as an ordinary
        // error text.
        try {
          return work(store);
        } catch (const std::exception& e) {
          return fail(fmt::format("task_manager command task panicked: {}", e.what()));
        } catch (...) {
          return fail("task_manager command task panicked: unknown error");
        }
      })
      .get();
}

// Emits `announce` after a change that succeeded, then gives the outcome as the answer.
template <class R>
R announced(R outcome, const app::AppHandlePtr& app, void (*announce)(const app::AppHandlePtr&)) {
  // Result and Status both test true on success, so one template serves the changes that give a
  // record and those that give only a status.
  if (outcome) announce(app);
  return outcome;
}

// Separates three cases: a read error passes through, an empty optional becomes a "not found"
// error with the id, and a record is moved out. The store answers an unknown id with an empty
// optional, which would otherwise reach the interface as a success.
Result<Task> found_task(Result<std::optional<Task>> task, std::string_view id) {
  if (!task) return fail(task.error());
  if (!*task) return fail(fmt::format("task {} not found", id));
  return std::move(**task);
}

// The descriptors after each handler line up with its parameters by position, and their strings
// are the argument names the interface uses. They can differ from the parameter names, as
// "sessionId" does from session, so a change in one list needs the same change in the other.
void register_task_commands(app::CommandTable& table) {
  using app::app_handle;
  using app::arg;
  using app::opt;

  table.add(
      "task_manager_list",
      [](std::optional<std::string> status, std::optional<std::string> workspace,
         std::optional<std::string> session) {
        return on_store([&](TaskManagerStore& s) { return s.list_tasks(status, workspace, session); });
      },
      opt<std::string>("status"), opt<std::string>("workspaceId"), opt<std::string>("sessionId"));
  table.add(
      "task_manager_get",
      [](std::string id) { return on_store([&](TaskManagerStore& s) { return found_task(s.get_task(id), id); }); },
      arg<std::string>("id"));
  table.add(
      "task_manager_create",
      [](app::AppHandlePtr app, NewTask request) {
        // The on_store call is an argument of announced, so it has finished before the
        // announcement is considered; views that reload on the event find the new task stored.
        return announced(on_store([&](TaskManagerStore& s) { return s.create_task(request); }), app,
                         &emit_tasks_changed);
      },
      app_handle(), arg<NewTask>("new"));
  table.add(
      "task_manager_patch",
      [](app::AppHandlePtr app, std::string id, TaskPatch patch) {
        return announced(on_store([&](TaskManagerStore& s) { return s.patch_task(id, patch); }), app,
                         &emit_tasks_changed);
      },
      app_handle(), arg<std::string>("id"), arg<TaskPatch>("patch"));
  table.add(
      "task_manager_delete",
      [](app::AppHandlePtr app, std::string id) {
        return announced(on_store([&](TaskManagerStore& s) { return s.delete_task(id); }), app,
                         &emit_tasks_changed);
      },
      app_handle(), arg<std::string>("id"));
  table.add(
      "task_manager_set_status",
      [](app::AppHandlePtr app, std::string id, std::string status) {
        return announced(on_store([&](TaskManagerStore& s) { return s.set_status(id, status); }), app,
                         &emit_tasks_changed);
      },
      app_handle(), arg<std::string>("id"), arg<std::string>("status"));
  table.add(
      "task_manager_set_session",
      [](app::AppHandlePtr app, std::string id, std::optional<std::string> session) {
        return announced(on_store([&](TaskManagerStore& s) { return s.set_session(id, session); }), app,
                         &emit_tasks_changed);
      },
      app_handle(), arg<std::string>("id"), opt<std::string>("sessionId"));
  // "task-fire" goes out from inside the fire, once the run is recorded; "tasks-changed" follows
  // with the task as stored after it, and a refused fire announces nothing.
  table.add(
      "task_manager_run_now",
      [](app::AppHandlePtr app, std::string id) {
        // The return type is written out so that the fail(...) and found_task(...) returns both
        // convert to one Result<Task>.
        auto task = on_store([&](TaskManagerStore& s) -> Result<Task> {
          auto fired = fire_now(s, id, now_unix(), [&](const TaskFireEvent& event) {
            // The emit takes the handle by reference, so a null app has to be tested before it is
            // dereferenced; the run itself goes ahead without one.
            if (app) emit_task_fire(*app, event);
          });
          if (!fired) return fail(fired.error());
          return found_task(s.get_task(id), id);
        });
        return announced(std::move(task), app, &emit_tasks_changed);
      },
      app_handle(), arg<std::string>("id"));
  table.add(
      "task_manager_run_finish",
      [](app::AppHandlePtr app, std::string run_id, RunOutcome outcome, std::optional<std::int64_t> started_at) {
        // The outcome of a run is announced as a task change, so views that show tasks reload too.
        return announced(on_store([&](TaskManagerStore& s) { return s.run_finish(run_id, outcome, started_at); }),
                         app, &emit_tasks_changed);
      },
      app_handle(), arg<std::string>("runId"), arg<RunOutcome>("outcome"), opt<std::int64_t>("startedAt"));
  table.add(
      "task_manager_list_runs",
      [](std::string id, std::optional<std::uint32_t> limit) {
        return on_store([&](TaskManagerStore& s) { return s.list_runs(id, limit.value_or(kDefaultRunLimit)); });
      },
      arg<std::string>("id"), opt<std::uint32_t>("limit"));
  table.add(
      "task_manager_list_in_range",
      [](std::int64_t from, std::int64_t to, std::optional<std::vector<std::string>> statuses) {
        // The bounds go to the store as given, with no check of their order here.
        return on_store([&](TaskManagerStore& s) { return s.list_in_range(from, to, statuses); });
      },
      arg<std::int64_t>("from"), arg<std::int64_t>("to"), opt<std::vector<std::string>>("statuses"));
  table.add(
      "task_manager_runs_in_range",
      [](std::int64_t from, std::int64_t to) {
        return on_store([&](TaskManagerStore& s) { return s.runs_in_range(from, to); });
      },
      arg<std::int64_t>("from"), arg<std::int64_t>("to"));
  // The store clamps now − age to the 64-bit range, so any ages give a (possibly empty) list.
  table.add(
      "task_manager_unsettled_runs",
      [](std::int64_t min_age, std::int64_t max_age) {
        // The clock is read when the work runs, not when the command arrived, so time spent
        // waiting in the queue does not shift the ages.
        return on_store([&](TaskManagerStore& s) { return s.unsettled_runs(now_unix(), min_age, max_age); });
      },
      arg<std::int64_t>("minAgeSeconds"), arg<std::int64_t>("maxAgeSeconds"));
}

// Follows the pattern of the task commands, but changes announce "events-changed", and the calls
// that edit a stored event or one of its occurrences pass kUser, which the store writes to
// updated_by.
void register_event_commands(app::CommandTable& table) {
  using app::app_handle;
  using app::arg;
  using app::opt;

  table.add(
      "event_create",
      [](app::AppHandlePtr app, NewEvent request) {
        // No actor is passed: the request may name its own created_by, and the store falls back to
        // "user" when it does not.
        return announced(on_store([&](TaskManagerStore& s) { return s.create_event(request); }), app,
                         &emit_events_changed);
      },
      app_handle(), arg<NewEvent>("new"));
  table.add(
      "event_get",
      [](std::string id) {
        // Does for an event what found_task does for a task, so a success holds a record.
        return on_store([&](TaskManagerStore& s) -> Result<CalendarEvent> {
          auto event = s.get_event(id);
          if (!event) return fail(event.error());
          if (!*event) return fail(fmt::format("event {} not found", id));
          return std::move(**event);
        });
      },
      arg<std::string>("id"));
  table.add(
      "event_update",
      [](app::AppHandlePtr app, std::string id, EventPatch patch) {
        return announced(on_store([&](TaskManagerStore& s) { return s.patch_event(id, patch, kUser); }), app,
                         &emit_events_changed);
      },
      app_handle(), arg<std::string>("id"), arg<EventPatch>("patch"));
  table.add(
      "event_delete",
      [](app::AppHandlePtr app, std::string id) {
        // The store gives success for an id without a row as well, so that case is announced too.
        return announced(on_store([&](TaskManagerStore& s) { return s.delete_event(id); }), app,
                         &emit_events_changed);
      },
      app_handle(), arg<std::string>("id"));
  table.add(
      "event_list_in_range",
      [](std::int64_t from, std::int64_t to, std::optional<std::string> workspace) {
        // Without workspaceId the list spans all workspaces. A series comes back once, as its row,
        // and the caller expands the occurrences.
        return on_store([&](TaskManagerStore& s) { return s.list_events_in_range(from, to, workspace); });
      },
      arg<std::int64_t>("from"), arg<std::int64_t>("to"), opt<std::string>("workspaceId"));
  table.add(
      "event_move_occurrence",
      [](app::AppHandlePtr app, std::string id, std::int64_t key, std::int64_t start, std::int64_t end) {
        return announced(
            on_store([&](TaskManagerStore& s) { return s.move_occurrence(id, key, start, end, kUser); }), app,
            &emit_events_changed);
      },
      app_handle(), arg<std::string>("id"), arg<std::int64_t>("occurrenceStart"), arg<std::int64_t>("newStartAt"),
      arg<std::int64_t>("newEndAt"));
  table.add(
      "event_delete_occurrence",
      [](app::AppHandlePtr app, std::string id, std::int64_t key) {
        // Only this occurrence is skipped and the series row stays, so the answer is the updated
        // event, where event_delete gives a bare status.
        return announced(on_store([&](TaskManagerStore& s) { return s.delete_occurrence(id, key, kUser); }), app,
                         &emit_events_changed);
      },
      app_handle(), arg<std::string>("id"), arg<std::int64_t>("occurrenceStart"));
  table.add(
      "event_update_occurrence",
      [](app::AppHandlePtr app, std::string id, std::int64_t key, OccurrencePatch patch) {
        return announced(
            on_store([&](TaskManagerStore& s) { return s.patch_occurrence(id, key, patch, kUser); }), app,
            &emit_events_changed);
      },
      app_handle(), arg<std::string>("id"), arg<std::int64_t>("occurrenceStart"), arg<OccurrencePatch>("patch"));
}

}  // namespace

Result<std::shared_ptr<TaskDatabase>> open_store() {
  auto dir = layout::DataDir::find();
  if (!dir) return fail("QuillmereData directory not found.");
  return task_database(*dir);
}

void emit_tasks_changed(const app::AppHandlePtr& app) { emit_null(app, "tasks-changed"); }
void emit_events_changed(const app::AppHandlePtr& app) { emit_null(app, "events-changed"); }

// Both groups share one table; the prefixes "task_manager_" and "event_" keep their names apart.
void register_commands(app::CommandTable& table) {
  register_task_commands(table);
  register_event_commands(table);
}

}  // namespace quillmere::task_manager
