/*
 * Carries out the task tools: list, get, create, update, assign, complete and run now. Each one
 * loads the agent's configuration, then does its database work inside on_task_store, which waits
 * for the result. Tools that address a task by id go through addressed_task, which checks
 * visibility and, where asked, the scope before anything is changed. Update, assign and complete
 * share change_task and supply just the change itself; create and run now repeat the needed steps
 * because one has no task yet and the other asks for the execute scope.
 */
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codec/codec.h"
#include "layout/data_folders.h"
#include "task_manager/scheduler.h"
#include "task_plugin/access.h"
#include "task_plugin/params.h"
#include "task_plugin/tools.h"
#include "utils/data_dir.h"
#include "workspace_v1/agent_index.h"

namespace quillmere::task_plugin {

namespace {

using task_manager::Task;
using task_manager::TaskManagerStore;

// The description of task_get in the tool table promises the last 10 runs in words, so the two
// have to change together.
constexpr std::uint32_t kRecentRuns = 10;
// The refusal in task_assign_impl spells out this number in its text, so a new cap has to be
// written there too.
constexpr std::size_t kMaxAssignments = 32;

// The figures here are plain text; the ceiling itself is set by the store when the task is
// created.
constexpr std::string_view kCreateNote =
    "created with the ceiling ON (10 runs per 24h) — an agent-created task is always ceiling-guarded";
constexpr std::string_view kRunNowNote =
    "the run started through the scheduler's gates — one run at a time, the ceiling counted";

// Elements of an initializer list are const, so each value is copied into the result, even one
// that the caller moved into the list.
codec::Value object(std::initializer_list<std::pair<std::string, codec::Value>> members) {
  codec::Value out = codec::Value::object();
  for (const auto& [key, value] : members) out.set(key, value);
  return out;
}

codec::Value task_answer(const Task& task) { return object({{"task", codec::to_value(task)}}); }

// What every task-addressed tool knows before it touches the task: the agent's configuration and
// its workspaces.
struct Caller {
  std::string agent;
  TaskManagerConfig config;
  std::vector<std::string> workspaces;
};

Result<Caller> caller(const layout::DataDir& data, const std::string& agent) {
  auto config = load(data, agent);
  if (!config) return fail(config.error());
  // A configuration that fails to load stops the call before this point, so the gates never run on
  // a half-filled Caller.
  return Caller{agent, std::move(*config), workspace_v1::agent_member_workspace_ids(data, agent)};
}

// The task by id, visible to the caller and held at `needed` (none: visibility only).
Result<Task> addressed_task(TaskManagerStore& store, const Caller& who, const std::string& task_id,
                            std::optional<AccessScope> needed, std::string_view tool) {
  // Two layers come back: the outer result fails when the store does, and the inner optional is
  // empty when no task has this id. Both must be checked before the task is read.
  auto found = store.get_task(task_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(fmt::format("task {} not found", task_id));
  // Visibility comes before scope, so an agent that cannot see the task gets that refusal whatever
  // scope it holds. A tool passing no scope, as task_get does, stops after this check.
  if (auto st = require_visible(**found, who.config, who.workspaces, who.agent); !st) return fail(st.error());
  if (needed) {
    if (auto st = require_task_scope(who.config, *needed, who.agent, tool, **found); !st) return fail(st.error());
  }
  return std::move(**found);
}

// The common road of a tool that changes one task: user-only fields, the id, the caller, then
// `change` on the task once it passed the gates.
Result<codec::Value> change_task(const layout::DataDir& data, const std::string& agent, const codec::Value& params,
                                 std::string_view tool,
                                 const std::function<Status()>& precheck,
                                 const std::function<Result<Task>(TaskManagerStore&, const Task&)>& change) {
  // The refusals that need only the parameters come first and cost no file or database access. A
  // call that both sets a user-only field and lacks its task_id is therefore told about the field.
  if (auto st = refuse_user_only_fields(params, tool); !st) return fail(st.error());
  if (precheck) {
    if (auto st = precheck(); !st) return fail(st.error());
  }
  auto task_id = param_task_id(params, tool);
  if (!task_id) return fail(task_id.error());
  auto who = caller(data, agent);
  if (!who) return fail(who.error());
  // Lookup, gates and change run in one unit of work, so the change receives the very row that the
  // gates passed. Capturing by reference works because on_task_store does not return until the
  // work is done. The answer shows the task as the change returned it, not as it was looked up.
  return on_task_store(data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    auto task = addressed_task(store, *who, *task_id, AccessScope::kWrite, tool);
    if (!task) return fail(task.error());
    auto changed = change(store, *task);
    if (!changed) return fail(changed.error());
    return task_answer(*changed);
  });
}

}  // namespace

Result<codec::Value> on_task_store(const layout::DataDir& data,
                                   std::function<Result<codec::Value>(TaskManagerStore&)> work) {
  // The inner handler turns an exception of the work into an error result where the work runs. The
  // outer one covers opening the database, handing over the work and waiting for it. The wait in
  // get() is what keeps the callers' by-reference captures alive, so this must not become a call
  // that returns early.
  try {
    return task_manager::task_database(data)
        ->run([work = std::move(work)](TaskManagerStore& store) -> Result<codec::Value> {
          try {
            return work(store);
          } catch (const std::exception& e) {
            return fail(fmt::format("the task store failed: {}", e.what()));
          }
        })
        .get();
  } catch (const std::exception& e) {
    return fail(fmt::format("the task store failed: {}", e.what()));
  }
}

Result<codec::Value> task_list_impl(const layout::DataDir& data, const std::string& agent, const codec::Value&) {
  auto who = caller(data, agent);
  if (!who) return fail(who.error());
  return on_task_store(data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    // No scope is checked here. The store narrows the list by the agent, its workspaces and
    // whether its access is configured, and an agent that sees nothing gets an empty array rather
    // than an error.
    auto tasks = store.visible_tasks_for(who->agent, who->workspaces, who->config.configured);
    if (!tasks) return fail(tasks.error());
    codec::Value list = codec::Value::array();
    for (const Task& t : *tasks) list.as_array().push_back(slim_task(t));
    return object({{"tasks", std::move(list)}});
  });
}

Result<codec::Value> task_get_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  auto task_id = param_task_id(params, "task_get");
  if (!task_id) return fail(task_id.error());
  auto who = caller(data, agent);
  if (!who) return fail(who.error());
  return on_task_store(data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    auto task = addressed_task(store, *who, *task_id, std::nullopt, "task_get");
    if (!task) return fail(task.error());
    // The runs are read only after the task has proved visible, so the id alone does not open the
    // run history.
    auto runs = store.list_runs(*task_id, kRecentRuns);
    if (!runs) return fail(runs.error());
    return object({{"task", codec::to_value(*task)}, {"recent_runs", codec::to_value(*runs)}});
  });
}

Result<codec::Value> task_create_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  constexpr std::string_view kTool = "task_create";
  if (auto st = refuse_user_only_fields(params, kTool); !st) return fail(st.error());
  auto config = load(data, agent);
  if (!config) return fail(config.error());
  task_manager::NewTask request;
  // The workspace is read ahead of the other fields because the write check depends on it: without
  // one, the scope is checked for a task that belongs to no workspace.
  request.workspace_id = param_str(params, "workspace_id");
  if (auto st = require_scope(*config, AccessScope::kWrite, agent, kTool, request.workspace_id); !st)
    return fail(st.error());
  auto temporality = param_str(params, "temporality");
  if (!temporality) return fail("task_create requires 'temporality' (\"one_off\" or \"recurrent\")");
  auto title = param_str(params, "title");
  if (!title) return fail("task_create requires a non-empty 'title'");
  request.title = std::move(*title);
  request.temporality = std::move(*temporality);
  // The description keeps its blanks and line breaks, while the title above is trimmed. The
  // optional numbers below read as absent when they have the wrong kind: an interval_seconds of
  // "3600" in quotes reaches the store as not given.
  request.description = param_raw_str(params, "description").value_or("");
  request.interval_seconds = param_i64(params, "interval_seconds");
  request.next_fire_at = param_i64(params, "next_fire_at");
  request.retry_policy = param_str(params, "retry_policy");
  request.retry_max = param_i64(params, "retry_max");
  // The ceiling is left to the store, which guards every task created without one: 10 runs a day.
  return on_task_store(data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    auto task = store.create_task(request);
    if (!task) return fail(task.error());
    return object({{"task", codec::to_value(*task)}, {"note", kCreateNote}});
  });
}

Result<codec::Value> task_update_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  // Runs before the task is looked up. Presence alone is enough to refuse, so a null status is
  // turned away too, and the agent learns which tool to use instead of having the field silently
  // ignored.
  auto other_tool = [&]() -> Status {
    if (has_param(params, "assignments"))
      return fail("task denied: 'assignments' does not ride task_update — use task_assign.");
    if (has_param(params, "status")) return fail("task denied: 'status' does not ride task_update — use task_complete.");
    return {};
  };
  return change_task(data, agent, params, "task_update", other_tool, [&](TaskManagerStore& store, const Task& task) -> Result<Task> {
    // Only fields that were given enter the patch. A blank title counts as absent and leaves the
    // old one, but an empty description is a real string and is passed on. For next_fire_at, a
    // missing key changes nothing, null clears it, 1700000000 sets it, and "soon" fails the whole
    // call before patch_task, so no other field is changed either.
    task_manager::TaskPatch patch;
    if (auto title = param_str(params, "title")) patch.title = std::move(*title);
    if (auto description = param_raw_str(params, "description")) patch.description = std::move(*description);
    auto next = param_opt_i64(params, "next_fire_at");
    if (!next) return fail(next.error());
    patch.next_fire_at = *next;
    if (auto policy = param_str(params, "retry_policy")) patch.retry_policy = std::move(*policy);
    if (auto max = param_i64(params, "retry_max")) patch.retry_max = *max;
    return store.patch_task(task.id, patch);
  });
}

Result<codec::Value> task_assign_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  return change_task(data, agent, params, "task_assign", {}, [&](TaskManagerStore& store, const Task& task) -> Result<Task> {
    const codec::Value* given = params.find("assignments");
    if (!given) return fail("task_assign requires 'assignments' (a list of {\"agentname\", \"role\"} objects)");
    // The list is decoded and measured completely before set_assignments, because that call
    // replaces the whole list. A single entry that does not decode refuses all of them.
    auto list = codec::decode<std::vector<task_manager::TaskAssignment>>(*given);
    if (!list) return fail(fmt::format("invalid assignments payload: {}", list.error()));
    if (list->empty()) {
      return fail(
          "task denied: task_assign refuses an empty list — unassigning a task (including yourself) is the user's "
          "call, from their UI.");
    }
    // 32 agents pass and 33 are refused. The count is of entries as given, so an agent named twice
    // counts twice.
    if (list->size() > kMaxAssignments) {
      return fail(fmt::format("task denied: {} agents on ONE task would drown the chat — the sane cap is 32",
                              list->size()));
    }
    return store.set_assignments(task.id, *list);
  });
}

Result<codec::Value> task_complete_impl(const layout::DataDir& data, const std::string& agent, const codec::Value& params) {
  // The empty braces give an empty function, which change_task skips as its precheck.
  return change_task(data, agent, params, "task_complete", {},
                     [](TaskManagerStore& store, const Task& task) { return store.set_status(task.id, "done"); });
}

Result<codec::Value> task_run_now(app::AppHandle* app, const std::string& agent, const codec::Value& params) {
  constexpr std::string_view kTool = "task_run_now";
  if (auto st = refuse_user_only_fields(params, kTool); !st) return fail(st.error());
  auto task_id = param_task_id(params, kTool);
  if (!task_id) return fail(task_id.error());
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  auto who = caller(*data, agent);
  if (!who) return fail(who.error());
  return on_task_store(*data, [&](TaskManagerStore& store) -> Result<codec::Value> {
    auto task = addressed_task(store, *who, *task_id, AccessScope::kExecute, kTool);
    if (!task) return fail(task.error());
    // The callback passes the fire event on to the application. Without a handle the event is
    // dropped, but the run is still fired and answered as such. The pointer is captured by value,
    // so the callback does not depend on this function's own variables.
    auto fired = task_manager::fire_now(store, *task_id, task_manager::now_unix(),
                                        [app](const task_manager::TaskFireEvent& event) {
                                          if (app) task_manager::emit_task_fire(*app, event);
                                        });
    if (!fired) return fail(fired.error());
    // The session_id member is present even when the run has no session; it is null then.
    return object({{"fired", true},
                   {"task_id", fired->task_id},
                   {"run_id", fired->run_id},
                   {"session_id", fired->session_id ? codec::Value(*fired->session_id) : codec::Value()},
                   {"note", kRunNowNote}});
  });
}

}  // namespace quillmere::task_plugin
