// The run ledger of TaskManagerStore: runs opened in flight, settled once, counted for the fire
// gates and listed by task, by range and while unsettled.
#include <limits>

#include <fmt/format.h>

#include "task_manager/sql_values.h"
#include "task_manager/task_database.h"

namespace quillmere::task_manager {

namespace {

// The order here is a contract with run_from_row, which reads the columns by position; get_run and
// list_runs both select this list. Add or move a column in both places together.
constexpr std::string_view kRunColumns =
    "id, task_id, fired_at, outcome_kind, outcome_class, outcome_reason, attempts, started_at, finished_at";

// Subtraction that stops at the ends of the range instead of wrapping. Overflow with a positive b
// can only go below the minimum, as in minus(-2, INT64_MAX); with a negative b it can only pass
// the maximum, as in minus(0, INT64_MIN). A huge window or age thus reaches back as far as time
// goes rather than turning into a bound in the future.
std::int64_t minus(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

// A stored assignment list that is NULL or does not read is an empty list.
Status read_assignments(RowReader& c, std::vector<TaskAssignment>& out) {
  std::optional<std::string> text;
  if (auto st = c.opt_text(text); !st) return st;
  // A NULL column leaves `out` as it was, so the callers pass the still empty list of a fresh
  // record.
  if (text) out = parse_stored_assignments(*text);
  return {};
}

// Reads seven columns by position: run id, task id, session id, title, description, assignments,
// open-tab flag. The && chain stops at the first column that fails, and `st` then holds that
// error. A query may append columns after these, as take_orphaned_runs does; `late` and
// `scheduled_at` keep their defaults here.
Result<TaskFireEvent> fire_event_from_row(const database::Statement& row) {
  TaskFireEvent e;
  RowReader c(row);
  std::int64_t open_tab = 1;
  Status st;
  (void)((st = c.text(e.run_id)) && (st = c.text(e.task_id)) && (st = c.opt_text(e.session_id)) &&
         (st = c.text(e.title)) && (st = c.text(e.description)) && (st = read_assignments(c, e.assignments)) &&
         (st = c.integer(open_tab)));
  if (!st) return fail(st.error());
  e.open_tab_on_fire = open_tab != 0;
  return e;
}

}  // namespace

// Expects the columns in kRunColumns order. A run still in flight reads without error, its outcome
// fields and finish time being optionals that stay empty on NULL.
Result<TaskRun> run_from_row(const database::Statement& row) {
  TaskRun r;
  RowReader c(row);
  Status st;
  (void)((st = c.text(r.id)) && (st = c.text(r.task_id)) && (st = c.integer(r.fired_at)) &&
         (st = c.opt_text(r.outcome_kind)) && (st = c.opt_text(r.outcome_class)) && (st = c.opt_text(r.outcome_reason)) &&
         (st = c.integer(r.attempts)) && (st = c.opt_integer(r.started_at)) && (st = c.opt_integer(r.finished_at)));
  if (!st) return fail(st.error());
  return r;
}

// Looks the task up first, so an unknown id gets its own message. The row is stamped with this
// process as owner, which is what take_orphaned_runs later compares, and it is read back so the
// caller gets the values as stored.
Result<TaskRun> TaskManagerStore::run_start(std::string_view task_id, std::int64_t fired_at) {
  auto task = get_task(task_id);
  if (!task) return fail(task.error());
  if (!*task) return fail(fmt::format("task {} not found", task_id));
  const std::string id = new_id("run");
  auto ran = conn_.execute("INSERT INTO task_runs (id, task_id, fired_at, owner) VALUES (?1, ?2, ?3, ?4)", id, task_id,
                           fired_at, this_process_owner());
  if (!ran) return fail(fmt::format("Failed to insert run: {}", ran.error()));
  auto back = get_run(id);
  if (!back) return fail(back.error());
  if (!*back) return fail("inserted run not found");
  return std::move(**back);
}

Status TaskManagerStore::run_finish(std::string_view run_id, const RunOutcome& outcome,
                                    std::optional<std::int64_t> started_at) {
  std::string kind;
  std::optional<std::string> klass, reason;
  // Only an interrupted outcome carries a count; the other kinds write 0.
  std::int64_t attempts = 0;
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, RunCompleted>) {
          kind = "completed";
          klass = o.class_;
        } else if constexpr (std::is_same_v<O, RunInterrupted>) {
          kind = "interrupted";
          klass = o.class_;
          attempts = o.attempts;
        } else if constexpr (std::is_same_v<O, RunFailed>) {
          kind = "failed";
          klass = o.class_;
          reason = o.reason;
        } else {
          // Takes each alternative not named above, so a new outcome type needs its own branch or
          // it is stored as "aborted".
          kind = "aborted";
        }
      },
      outcome);
  // The test for a NULL outcome sits in the update itself, so of two callers settling the same run
  // only the first changes a row. COALESCE keeps a start time already stored: with 100 in the row
  // and 120 passed in, 100 stays.
  auto changed = conn_.execute(
      "UPDATE task_runs SET outcome_kind = ?1, outcome_class = ?2, outcome_reason = ?3, attempts = ?4, "
      "started_at = COALESCE(started_at, ?5), finished_at = ?6 WHERE id = ?7 AND outcome_kind IS NULL",
      kind, klass, reason, attempts, started_at, now_unix(), run_id);
  if (!changed) return fail(fmt::format("Failed to finish run {}: {}", run_id, changed.error()));
  if (*changed > 0) return {};
  // No row changed, either because the id is unknown or because the run is already settled;
  // reading it again tells which error to give.
  auto run = get_run(run_id);
  if (!run) return fail(run.error());
  if (!*run) return fail(fmt::format("run {} not found", run_id));
  return fail(fmt::format("run {} already has an outcome (the ledger is append-only)", run_id));
}

// An unknown id is a success holding an empty optional; an error means the read itself failed.
Result<std::optional<TaskRun>> TaskManagerStore::get_run(std::string_view run_id) {
  SqlValues values;
  values.add(std::string(run_id));
  const std::string text = fmt::format("Failed to read run {}", run_id);
  auto rows = collect_rows<TaskRun>(conn_, fmt::format("SELECT {} FROM task_runs WHERE id = ?1", kRunColumns), values,
                                    text, text, text, run_from_row);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<TaskRun>{};
  return std::optional<TaskRun>{std::move(rows->front())};
}

// Newest first, so the limit cuts off the oldest runs. Widening the unsigned limit keeps it from
// ever being negative.
Result<std::vector<TaskRun>> TaskManagerStore::list_runs(std::string_view task_id, std::uint32_t limit) {
  SqlValues values;
  values.add(std::string(task_id));
  values.add(std::int64_t{limit});
  return collect_rows<TaskRun>(
      conn_, fmt::format("SELECT {} FROM task_runs WHERE task_id = ?1 ORDER BY fired_at DESC LIMIT ?2", kRunColumns),
      values, "Failed to prepare list_runs", "Failed to list runs", "Failed to read run row", run_from_row);
}

// Both ends are included, so a run fired exactly on a bound shared by two adjacent ranges appears
// in both. The inner join leaves out runs with no matching task row.
Result<std::vector<TaskRunRangeRow>> TaskManagerStore::runs_in_range(std::int64_t from, std::int64_t to) {
  SqlValues values;
  values.add(from);
  values.add(to);
  return collect_rows<TaskRunRangeRow>(
      conn_,
      "SELECT r.id, r.task_id, r.fired_at, r.outcome_kind, r.outcome_class, t.title, t.description, t.session_id, "
      "t.status, t.assignments FROM task_runs r JOIN tasks t ON t.id = r.task_id "
      "WHERE r.fired_at >= ?1 AND r.fired_at <= ?2 ORDER BY r.fired_at ASC",
      values, "Failed to prepare runs_in_range", "Failed to read runs in range", "Failed to read run range row",
      [](const database::Statement& row) -> Result<TaskRunRangeRow> {
        TaskRunRangeRow r;
        RowReader c(row);
        std::optional<std::string> kind;
        Status st;
        (void)((st = c.text(r.id)) && (st = c.text(r.task_id)) && (st = c.integer(r.fired_at)) &&
               (st = c.opt_text(kind)) && (st = c.opt_text(r.outcome_class)) && (st = c.text(r.title)) &&
               (st = c.text(r.description)) && (st = c.opt_text(r.session_id)) && (st = c.text(r.task_status)) &&
               (st = read_assignments(c, r.assignments)));
        if (!st) return fail(st.error());
        // The word exists only in this view; in the table an unsettled run has a NULL
        // outcome_kind.
        r.outcome_kind = kind.value_or("in_flight");
        return r;
      });
}

// The lower bound is exclusive: with now 1000 and window 60, a run fired at 940 is not counted and
// one at 941 is. In-flight runs count and expired ones do not. The IS NULL test is needed because
// NULL != 'expired' is not true in SQL, which would drop the runs in flight.
Result<std::uint32_t> TaskManagerStore::runs_in_window(std::string_view task_id, std::int64_t window, std::int64_t now) {
  auto q = conn_.query(
      "SELECT COUNT(*) FROM task_runs WHERE task_id = ?1 AND fired_at > ?2 AND "
      "(outcome_kind IS NULL OR outcome_kind != 'expired')",
      task_id, minus(now, window));
  // Folds a failed prepare and a failed step into one result, so a single check reports both.
  Result<bool> row = q ? q->step() : Result<bool>(fail(q.error()));
  if (!row) return fail(fmt::format("Failed to count runs for {}: {}", task_id, row.error()));
  return static_cast<std::uint32_t>(*row ? q->column_int64(0) : 0);
}

// Age plays no part: a run opened long ago still counts until it is settled.
Result<bool> TaskManagerStore::has_in_flight_run(std::string_view task_id) {
  auto q = conn_.query("SELECT COUNT(*) FROM task_runs WHERE task_id = ?1 AND outcome_kind IS NULL", task_id);
  Result<bool> row = q ? q->step() : Result<bool>(fail(q.error()));
  if (!row) return fail(fmt::format("Failed to count in-flight runs for {}: {}", task_id, row.error()));
  return *row && q->column_int64(0) > 0;
}

// The ages swap roles as they become times: min_age gives the latest fired_at and max_age the
// earliest. With now 1000, min_age 30 and max_age 300, runs fired from 700 to 970 are returned,
// both ends included. Delivery and owner are not looked at.
Result<std::vector<TaskFireEvent>> TaskManagerStore::unsettled_runs(std::int64_t now, std::int64_t min_age,
                                                                    std::int64_t max_age) {
  SqlValues values;
  values.add(minus(now, min_age));
  values.add(minus(now, max_age));
  return collect_rows<TaskFireEvent>(
      conn_,
      "SELECT r.id, r.task_id, t.session_id, t.title, t.description, t.assignments, t.open_tab_on_fire "
      "FROM task_runs r JOIN tasks t ON t.id = r.task_id WHERE r.outcome_kind IS NULL AND r.fired_at <= ?1 "
      "AND r.fired_at >= ?2 ORDER BY r.fired_at ASC",
      values, "Failed to prepare unsettled_runs", "Failed to read unsettled runs", "Failed to read unsettled run row",
      fire_event_from_row);
}

// Once the time is set, take_orphaned_runs no longer picks the run. The outcome is untouched, so
// the run stays in flight until run_finish.
Status TaskManagerStore::mark_delivered(std::string_view run_id, std::int64_t now) {
  auto ran = conn_.execute("UPDATE task_runs SET delivered_at = ?1 WHERE id = ?2", now, run_id);
  if (!ran) return fail(fmt::format("Failed to record the delivery of run {}: {}", run_id, ran.error()));
  return {};
}

// Hands out, oldest first, the undelivered and unsettled runs whose owning process is gone, and
// makes this process their owner. The scan is read into a list before any row is updated.
Result<std::vector<TaskFireEvent>> TaskManagerStore::take_orphaned_runs() {
  SqlValues values;
  values.add(this_process_owner());
  auto candidates = collect_rows<std::pair<std::string, std::string>>(
      conn_,
      "SELECT id, owner FROM task_runs WHERE outcome_kind IS NULL AND delivered_at IS NULL AND owner IS NOT NULL "
      "AND owner != ?1 ORDER BY fired_at ASC",
      values, "Failed to prepare the orphaned runs scan", "Failed to scan the orphaned runs",
      "Failed to read an orphaned run", [](const database::Statement& row) -> Result<std::pair<std::string, std::string>> {
        // The query rules out a NULL owner, so both columns can be read as plain text.
        return std::pair{row.column_text(0), row.column_text(1)};
      });
  if (!candidates) return fail(candidates.error());
  std::vector<TaskFireEvent> taken;
  for (const auto& [id, owner] : *candidates) {
    if (owner_alive(owner)) continue;
    // Taking the run over is one conditional update, so of two starts only one hands it out.
    auto changed = conn_.execute("UPDATE task_runs SET owner = ?1 WHERE id = ?2 AND owner = ?3 AND outcome_kind IS NULL",
                                 this_process_owner(), id, owner);
    if (!changed) return fail(fmt::format("Failed to take over run {}: {}", id, changed.error()));
    // Since the scan, the run was settled or its owner changed, so it is not ours to hand out.
    if (*changed == 0) continue;
    SqlValues one;
    one.add(id);
    auto events = collect_rows<TaskFireEvent>(
        conn_,
        "SELECT r.id, r.task_id, t.session_id, t.title, t.description, t.assignments, t.open_tab_on_fire, r.fired_at "
        "FROM task_runs r JOIN tasks t ON t.id = r.task_id WHERE r.id = ?1",
        one, "Failed to read the orphaned run", "Failed to read the orphaned run", "Failed to read the orphaned run",
        [](const database::Statement& row) -> Result<TaskFireEvent> {
          auto e = fire_event_from_row(row);
          if (e) {
            // Handed out after a restart: late, at the time it fired.
            e->late = true;
            // Index 7 is fired_at, the column appended after the seven that fire_event_from_row
            // reads; keep it last if that list grows, and move the index with it.
            e->scheduled_at = row.column_int64(7);
          }
          return e;
        });
    if (!events) return fail(events.error());
    for (auto& e : *events) taken.push_back(std::move(e));
  }
  return taken;
}

}  // namespace quillmere::task_manager
