// The task operations of TaskManagerStore: create, patch, status, session, assignments, next
// fire, expiry, deletion and the selections the page, the agents and the scheduler need.
#include <fmt/format.h>

#include "codec/codec.h"
#include "task_manager/sql_values.h"
#include "task_manager/task_database.h"
#include "utils/text.h"

namespace quillmere::task_manager {

namespace {

// These three lists repeat the CHECK constraints of the tasks table, so a bad value is refused
// with a readable text before it reaches SQLite. A new value must be added in both places.
bool is_temporality(std::string_view v) { return v == "one_off" || v == "recurrent"; }
bool is_retry_policy(std::string_view v) { return v == "none" || v == "fixed" || v == "backoff"; }
bool is_status(std::string_view v) { return v == "active" || v == "paused" || v == "done" || v == "cancelled"; }

// The task queries in this file all go through here, so they share one column list, which has to
// stay in line with what task_from_row reads.
std::string select_tasks(std::string_view tail) { return fmt::format("SELECT {} FROM tasks {}", kTaskProjection, tail); }

Result<std::vector<Task>> query_tasks(database::Connection& conn, std::string_view sql, const SqlValues& values,
                                      std::string_view prepare_text, std::string_view run_text,
                                      std::string_view row_text) {
  return collect_rows<Task>(conn, sql, values, prepare_text, run_text, row_text,
                            [](const database::Statement& row) { return task_from_row(row); });
}

// No policy gives nullopt, which is stored as NULL. The reminders scan later treats such a task as
// having none.
std::optional<std::string> policy_json(const std::optional<NotifyPolicy>& policy) {
  if (!policy) return std::nullopt;
  return codec::write_compact(*policy);
}

}  // namespace

Status validate_workspace_id(const std::optional<std::string>& workspace_id) {
  // "  " is refused while an absent id passes. NULL is what task_visible_to takes as "no
  // workspace", so a blank id would be neither workspace-less nor a real workspace.
  if (workspace_id && utils::trim_whitespace(*workspace_id).empty()) {
    return fail("workspace_id must be NULL (workspace-less) or a non-empty id; an empty string is not a workspace");
  }
  return {};
}

// All checks come before the INSERT, so a refused request writes nothing. The new row is then read
// back, so the caller gets the task as stored, including the trimmed title and the defaults filled
// in here.
Result<Task> TaskManagerStore::create_task(const NewTask& r) {
  const std::string title(utils::trim_whitespace(r.title));
  if (title.empty()) return fail("task title must not be empty");
  if (!is_temporality(r.temporality)) return fail(fmt::format("invalid temporality: {}", r.temporality));
  if (r.temporality == "recurrent") {
    if (!r.interval_seconds) return fail("a recurrent task requires interval_seconds");
    // A zero or negative period would be due again on every pass, so it could never rest.
    if (*r.interval_seconds < 1) return fail("a recurrent task requires a positive interval_seconds");
  }
  // The interval and the temporality must agree in both directions; patch_task keeps the same rule
  // for later changes.
  if (r.temporality == "one_off" && r.interval_seconds) return fail("a one_off task must not carry interval_seconds");
  if (auto st = validate_workspace_id(r.workspace_id); !st) return fail(st.error());
  if (auto st = validate_assignments(r.assignments); !st) return fail(st.error());
  if (auto st = validate_access_scope(r.access_scope); !st) return fail(st.error());
  if (auto st = validate_missed_fire_policy(r.missed_fire_policy); !st) return fail(st.error());
  // An absent window passes and 60 is the smallest accepted value, so 59 is refused.
  if (r.stale_after_seconds && *r.stale_after_seconds < 60) {
    return fail(fmt::format("invalid stale_after_seconds: {} (the floor is 60 — a shorter window is a typo)",
                            *r.stale_after_seconds));
  }
  if (r.retry_policy && !is_retry_policy(*r.retry_policy)) return fail(fmt::format("invalid retry_policy: {}", *r.retry_policy));

  // A request that doesn't mention the ceiling gets 10.
  const std::optional<std::int64_t> ceiling = r.ceiling ? *r.ceiling : std::optional<std::int64_t>(10);
  // The window has a meaning only beside a ceiling: without one it stays NULL even if the request
  // gave a window, and with one it defaults to 86400 seconds, a day.
  const std::optional<std::int64_t> window =
      ceiling ? std::optional<std::int64_t>(r.ceiling_window_seconds.value_or(86400)) : std::nullopt;
  const std::string id = new_id("task");
  const std::int64_t now = now_unix();
  const std::string assignments = codec::write_compact(r.assignments);
  // Status and session are fixed in the SQL, so a new task starts active and without a session.
  // ?19 is used twice, which makes created_at and updated_at equal at birth.
  auto inserted = conn_.execute(
      "INSERT INTO tasks (id, title, description, workspace_id, temporality, interval_seconds, next_fire_at, "
      "ceiling, ceiling_window_seconds, always_allow, retry_policy, retry_max, status, session_id, assignments, "
      "access_scope, missed_fire_policy, stale_after_seconds, notify_policy, open_tab_on_fire, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'active', NULL, ?13, ?14, ?15, ?16, "
      "?17, ?18, ?19, ?19)",
      id, title, r.description, r.workspace_id, r.temporality, r.interval_seconds, r.next_fire_at, ceiling, window,
      r.always_allow, r.retry_policy.value_or("fixed"), r.retry_max.value_or(1), assignments, r.access_scope,
      r.missed_fire_policy, r.stale_after_seconds, policy_json(r.notify_policy), r.open_tab_on_fire, now);
  if (!inserted) return fail(fmt::format("Failed to insert task: {}", inserted.error()));
  auto back = get_task(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("inserted task not found");
  return std::move(**back);
}

// Keeps "not there" apart from "could not read": an unknown id succeeds with an empty optional,
// while a database error fails. The id is the primary key, so at most one row comes back.
Result<std::optional<Task>> TaskManagerStore::get_task(std::string_view id) {
  SqlValues values;
  values.add(std::string(id));
  const std::string text = fmt::format("Failed to read task {}", id);
  auto rows = query_tasks(conn_, select_tasks("WHERE id = ?1"), values, text, text, text);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<Task>{};
  return std::optional<Task>{std::move(rows->front())};
}

Result<std::vector<Task>> TaskManagerStore::list_tasks(const std::optional<std::string>& status,
                                                       const std::optional<std::string>& workspace_id,
                                                       const std::optional<std::string>& session_id) {
  // "1=1" lets each filter start with AND whichever of them are given. add() returns the number of
  // the placeholder, so the numbering follows the filters in use: with session_id alone the tail
  // is "WHERE 1=1 AND session_id = ?1".
  std::string tail = "WHERE 1=1";
  SqlValues values;
  if (status) tail += fmt::format(" AND status = ?{}", values.add(*status));
  if (workspace_id) tail += fmt::format(" AND workspace_id = ?{}", values.add(*workspace_id));
  if (session_id) tail += fmt::format(" AND session_id = ?{}", values.add(*session_id));
  tail += " ORDER BY created_at DESC";
  return query_tasks(conn_, select_tasks(tail), values, "Failed to prepare list_tasks", "Failed to list tasks",
                     "Failed to read task row");
}

// Reads the stored task, checks the patch against it, gathers the changes and writes them in one
// UPDATE. Fields such as workspace_id have three states: absent leaves the column alone, present
// without a value sets it to NULL, and present with a value replaces it.
Result<Task> TaskManagerStore::patch_task(std::string_view id, const TaskPatch& p) {
  auto current = get_task(id);
  if (!current) return fail(current.error());
  if (!*current) return fail(fmt::format("task {} not found", id));
  const Task& stored = **current;
  if (p.workspace_id && p.workspace_id.value) {
    if (auto st = validate_workspace_id(p.workspace_id.value); !st) return fail(st.error());
  }
  if (p.temporality && !is_temporality(*p.temporality)) return fail(fmt::format("invalid temporality: {}", *p.temporality));
  const std::string temporality = p.temporality.value_or(stored.temporality);
  // The rule is checked on the task as it will be, not on the patch alone. For a recurrent task
  // stored with 3600, a patch that sets just "one_off" is refused because the interval would
  // remain; it has to clear interval_seconds as well.
  const std::optional<std::int64_t> interval = p.interval_seconds ? p.interval_seconds.value : stored.interval_seconds;
  if (temporality == "recurrent") {
    if (!interval || *interval < 1) return fail("a recurrent task requires a positive interval_seconds");
  } else if (interval) {
    return fail("a one_off task must not carry an interval_seconds");
  }
  const std::int64_t now = now_unix();
  // Nothing is written until run_update, so a check that fails further down leaves the stored task
  // untouched even when earlier clauses were already gathered.
  SetClauses patch;
  if (p.title) {
    std::string title(utils::trim_whitespace(p.title.value));
    if (title.empty()) return fail("task title must not be empty");
    patch.set("title", std::move(title));
  }
  if (p.description) patch.set("description", p.description.value);
  if (p.workspace_id) patch.set_optional("workspace_id", p.workspace_id.value);
  if (p.next_fire_at) patch.set_optional("next_fire_at", p.next_fire_at.value);
  if (p.ceiling) patch.set_optional("ceiling", p.ceiling.value);
  if (p.ceiling_window_seconds) patch.set_optional("ceiling_window_seconds", p.ceiling_window_seconds.value);
  // Booleans are stored as 0 or 1 in INTEGER columns.
  if (p.always_allow) patch.set("always_allow", std::int64_t{p.always_allow.value ? 1 : 0});
  if (p.retry_policy) {
    if (!is_retry_policy(p.retry_policy.value)) return fail(fmt::format("invalid retry_policy: {}", p.retry_policy.value));
    patch.set("retry_policy", p.retry_policy.value);
  }
  if (p.retry_max) patch.set("retry_max", p.retry_max.value);
  if (p.assignments) {
    // A present but empty value becomes an empty list rather than NULL, because the assignments
    // column is NOT NULL.
    const std::vector<TaskAssignment> list = p.assignments.value.value_or(std::vector<TaskAssignment>{});
    if (auto st = validate_assignments(list); !st) return fail(st.error());
    patch.set("assignments", codec::write_compact(list));
  }
  if (p.access_scope) {
    if (auto st = validate_access_scope(p.access_scope.value); !st) return fail(st.error());
    patch.set_optional("access_scope", p.access_scope.value);
  }
  if (p.missed_fire_policy) {
    if (auto st = validate_missed_fire_policy(p.missed_fire_policy.value); !st) return fail(st.error());
    patch.set_optional("missed_fire_policy", p.missed_fire_policy.value);
  }
  if (p.stale_after_seconds) {
    // Clearing the window is allowed; the floor of 60 applies to a value that is given, as in
    // create_task.
    if (p.stale_after_seconds.value && *p.stale_after_seconds.value < 60) {
      return fail(fmt::format("invalid stale_after_seconds: {} (the floor is 60 — a shorter window is a typo)",
                              *p.stale_after_seconds.value));
    }
    patch.set_optional("stale_after_seconds", p.stale_after_seconds.value);
  }
  if (p.notify_policy) patch.set_optional("notify_policy", policy_json(p.notify_policy.value));
  if (p.open_tab_on_fire) patch.set("open_tab_on_fire", std::int64_t{p.open_tab_on_fire.value ? 1 : 0});
  if (p.temporality) patch.set("temporality", *p.temporality);
  if (p.interval_seconds) patch.set_optional("interval_seconds", p.interval_seconds.value);
  // Set for every patch, so even an empty one has a clause and forms a valid UPDATE. set_status
  // depends on this.
  patch.set("updated_at", now);
  Status done = run_update(conn_, "tasks", patch, id);
  if (!done) return fail(fmt::format("Failed to patch task {}: {}", id, done.error()));
  auto back = get_task(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("task vanished after patch");
  return std::move(**back);
}

// Status has its own method because patch_task doesn't write it.
Result<Task> TaskManagerStore::set_status(std::string_view id, std::string_view status) {
  if (!is_status(status)) return fail(fmt::format("invalid status: {}", status));
  // The empty patch serves as a check: it fails for an unknown id and for a stored task whose
  // temporality and interval disagree, such as a recurrent one with interval 0. In those cases the
  // status stays as it was.
  if (auto patched = patch_task(id, TaskPatch{}); !patched) return fail(patched.error());
  auto ran = conn_.execute("UPDATE tasks SET status = ?1, updated_at = ?2 WHERE id = ?3", status, now_unix(), id);
  if (!ran) return fail(fmt::format("Failed to set status on {}: {}", id, ran.error()));
  auto back = get_task(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("task vanished after status set");
  return std::move(**back);
}

// nullopt detaches the task from its session. An UPDATE that matches no row is no error in SQLite,
// so an unknown id is noticed by the read that follows.
Result<Task> TaskManagerStore::set_session(std::string_view id, const std::optional<std::string>& session_id) {
  auto ran = conn_.execute("UPDATE tasks SET session_id = ?1, updated_at = ?2 WHERE id = ?3", session_id, now_unix(), id);
  if (!ran) return fail(fmt::format("Failed to set session on {}: {}", id, ran.error()));
  auto back = get_task(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("task vanished after session set");
  return std::move(**back);
}

// Goes through patch_task so that the list gets the same validation and encoding as in a general
// patch. The given list replaces the stored one as a whole.
Result<Task> TaskManagerStore::set_assignments(std::string_view id, const std::vector<TaskAssignment>& assignments) {
  TaskPatch patch;
  patch.assignments = std::optional<std::vector<TaskAssignment>>(assignments);
  return patch_task(id, patch);
}

// nullopt stores NULL, which takes the task out of due_tasks, list_in_range and the reminders
// scan, since all three require a fire time.
Status TaskManagerStore::set_next_fire(std::string_view id, std::optional<std::int64_t> at) {
  auto ran = conn_.execute("UPDATE tasks SET next_fire_at = ?1, updated_at = ?2 WHERE id = ?3", at, now_unix(), id);
  if (!ran) return fail(fmt::format("Failed to set next_fire on {}: {}", id, ran.error()));
  return {};
}

// Records a missed fire as a run that is settled from the start, then clears the next fire so that
// the task isn't due again. The task's status isn't touched.
Result<Task> TaskManagerStore::expire_task(std::string_view id, std::int64_t missed_at) {
  const std::string run_id = new_id("run");
  // The outcome is set at once, so the in-flight heal never picks this row up. fired_at holds the
  // missed time, not the present, and attempts is 0 because nothing ran.
  auto ran = conn_.execute(
      "INSERT INTO task_runs (id, task_id, fired_at, outcome_kind, outcome_class, outcome_reason, attempts) "
      "VALUES (?1, ?2, ?3, 'expired', 'missed_fire', ?4, 0)",
      run_id, id, missed_at, "the machine was off past the staleness window (SPEC_692)");
  if (!ran) return fail(fmt::format("Failed to land the expiry row for {}: {}", id, ran.error()));
  // The ledger row comes first: if it can't be written, the fire time stays in place and the
  // missed fire isn't dropped without a trace.
  if (auto st = set_next_fire(id, std::nullopt); !st) return fail(st.error());
  auto back = get_task(id);
  if (!back) return fail(back.error());
  if (!*back) return fail(fmt::format("expired task {} vanished", id));
  return std::move(**back);
}

// The runs go first because task_runs.task_id references tasks(id) without ON DELETE CASCADE; with
// foreign keys enforced, SQLite would refuse to delete a task that still has runs. An unknown id
// deletes nothing and succeeds.
Status TaskManagerStore::delete_task(std::string_view id) {
  if (auto ran = conn_.execute("DELETE FROM task_runs WHERE task_id = ?1", id); !ran) {
    return fail(fmt::format("Failed to cascade-delete runs for {}: {}", id, ran.error()));
  }
  if (auto ran = conn_.execute("DELETE FROM tasks WHERE id = ?1", id); !ran) {
    return fail(fmt::format("Failed to delete task {}: {}", id, ran.error()));
  }
  return {};
}

Result<std::vector<Task>> TaskManagerStore::list_in_range(std::int64_t from, std::int64_t to,
                                                          const std::optional<std::vector<std::string>>& statuses) {
  SqlValues values;
  // The order of these two calls fixes ?1 and ?2, which the text below names directly. Both bounds
  // are inclusive, and a range with `from` after `to` gives an empty list.
  values.add(from);
  values.add(to);
  std::string tail = "WHERE next_fire_at IS NOT NULL AND next_fire_at >= ?1 AND next_fire_at <= ?2";
  // An empty list means "any status", the same as no list; "IN ()" would match no task at all.
  if (statuses && !statuses->empty()) {
    std::string list;
    // The status placeholders carry on after the two bounds, so two statuses give "status IN (?3,
    // ?4)". The values are bound and never become part of the SQL text.
    for (const std::string& s : *statuses) list += fmt::format("{}?{}", list.empty() ? "" : ", ", values.add(s));
    tail += fmt::format(" AND status IN ({})", list);
  }
  tail += " ORDER BY next_fire_at ASC";
  return query_tasks(conn_, select_tasks(tail), values, "Failed to prepare list_in_range",
                     "Failed to list tasks in range", "Failed to read task row");
}

// A fire time equal to `now` is already due. The longest overdue task comes first, and paused,
// done or cancelled tasks are left out even if they still have a fire time.
Result<std::vector<Task>> TaskManagerStore::due_tasks(std::int64_t now) {
  SqlValues values;
  values.add(now);
  return query_tasks(conn_,
                     select_tasks("WHERE status = 'active' AND next_fire_at IS NOT NULL AND next_fire_at <= ?1 "
                                  "ORDER BY next_fire_at ASC"),
                     values, "Failed to prepare due_tasks", "Failed to scan due tasks", "Failed to read due task");
}

Result<std::vector<Task>> TaskManagerStore::tasks_with_reminders_in_horizon(std::int64_t now, std::int64_t horizon) {
  std::int64_t end = 0;
  // A sum past the 64-bit range becomes the largest value, so a huge horizon means "no upper
  // limit" instead of wrapping to a negative time.
  if (__builtin_add_overflow(now, horizon, &end)) end = std::numeric_limits<std::int64_t>::max();
  SqlValues values;
  values.add(now);
  values.add(end);
  // The lower bound is strict, so this scan and due_tasks never share a task for the same `now`.
  // With now 1000 and horizon 600 it takes fire times from 1001 to 1600.
  auto tasks = query_tasks(conn_,
                           select_tasks("WHERE status = 'active' AND next_fire_at IS NOT NULL AND next_fire_at > ?1 "
                                        "AND next_fire_at <= ?2 ORDER BY next_fire_at ASC"),
                           values, "Failed to prepare the task reminders scan", "Failed to scan the task reminders",
                           "Failed to read a task reminders row");
  if (!tasks) return tasks;
  // The reminder setting lies inside the encoded notify_policy, so it is tested on the decoded
  // tasks and not in the SQL. Erasing keeps the order by fire time.
  std::erase_if(*tasks, [](const Task& t) { return !t.notify_policy || !t.notify_policy->reminder_before_seconds; });
  return tasks;
}

bool task_visible_to(const Task& task, std::string_view agent, const std::vector<std::string>& workspaces,
                     bool access_configured) {
  // An assignment by name is tested first, so it counts even when the agent's access isn't
  // configured and whatever workspace the task belongs to.
  for (const TaskAssignment& a : task.assignments)
    if (a.agentname == agent) return true;
  // Without configured access an agent sees nothing beyond its own assignments, not even tasks
  // without a workspace.
  if (!access_configured) return false;
  if (!task.workspace_id) return true;
  // With access to "a" and "b", a task of "c" stays hidden. An empty workspace list leaves just
  // the assigned and the workspace-less tasks.
  return std::find(workspaces.begin(), workspaces.end(), *task.workspace_id) != workspaces.end();
}

Result<std::vector<Task>> TaskManagerStore::visible_tasks_for(std::string_view agent,
                                                              const std::vector<std::string>& workspaces,
                                                              bool access_configured) {
  // Reads all tasks whatever their status and filters them in memory, so the rule stays in
  // task_visible_to alone. The cost grows with the whole table, and the result keeps list_tasks'
  // order, newest first.
  auto all = list_tasks(std::nullopt, std::nullopt, std::nullopt);
  if (!all) return all;
  std::erase_if(*all, [&](const Task& t) { return !task_visible_to(t, agent, workspaces, access_configured); });
  return all;
}

}  // namespace quillmere::task_manager
