/*
 * Builds and migrates the task database, hands out one shared TaskDatabase per data directory, and
 * settles runs left in flight by dead processes. The migration steps run in list order and lean on
 * each other: step 3 moves data out of a column that step 2 adds, and step 9 extends the ledger
 * that step 6 may have rebuilt. Run ownership rests on a pid paired with that process's start
 * time, which the heal compares with /proc. The heal is started by heal_once before the first
 * piece of work on a TaskDatabase, so that work sees a settled ledger. The map of open databases
 * is shared between threads under its own mutex.
 */
#include "task_manager/task_database.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "codec/codec.h"
#include "layout/data_folders.h"

namespace quillmere::task_manager {

namespace fs = std::filesystem;
using database::Connection;
using database::Migration;

// A clock set before 1970 gives a negative tv_sec, which is clamped so that callers never store a
// negative time.
std::int64_t now_unix() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<std::int64_t>(ts.tv_sec);
}

// The nanosecond count is built in 128 bits because seconds times 1000000000 passes the signed
// 64-bit range at about 9.2 billion seconds. For example, prefix "run" with tv_sec 1 and tv_nsec 5
// gives 1000000005, hence "run-1000000005".
std::string new_id(std::string_view prefix) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return fmt::format("{}-0", prefix);
  unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + static_cast<unsigned>(ts.tv_nsec);
  // The largest 64-bit tv_sec gives a count of 28 decimal digits, so 48 places leave room to
  // spare.
  char digits[48];
  int n = 0;
  // Digits come out lowest first and are appended in reverse below. The do-while form writes one
  // "0" when the count is zero, where a plain while would leave the id without digits.
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(ns % 10));
    ns /= 10;
  } while (ns != 0);
  std::string id(prefix);
  id.push_back('-');
  while (n > 0) id.push_back(digits[--n]);
  return id;
}

fs::path domain_dir(const layout::DataDir& data_dir) { return data_dir / "task_manager"; }

// --- the owner of a run ---

namespace {

// Field 22 of /proc/<pid>/stat: the process's start time in clock ticks after boot.
std::optional<std::string> process_start_time(long pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string stat = buffer.str();
  // The process name stands in parentheses and may itself hold spaces or ")", so the search goes
  // from the end. In "42 (a) b) S 1 ..." the last ")" closes the name, and splitting the whole
  // line at blanks would miscount the fields.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the name come the fields from the 3rd on; the start time is the 22nd.
  for (int i = 3; i <= 22; ++i) {
    // The loop reads twenty fields, numbers 3 to 22, each overwriting the one before, so `field`
    // ends up holding the start time. A line that ends early gives nullopt rather than a wrong
    // field.
    if (!(fields >> field)) return std::nullopt;
  }
  return field;
}

}  // namespace

std::string this_process_owner() {
  // Kept per pid, so a forked child names itself, not its parent.
  static std::mutex mutex;
  // No process sees itself as pid 0, so the first call always fills the cache.
  static long cached_pid = 0;
  static std::string cached;
  std::lock_guard lock(mutex);
  const long pid = static_cast<long>(getpid());
  if (pid != cached_pid) {
    // The text looks like "4242:987654". When the start time can't be read, the second half is
    // "0", so the owner text still has its colon and a run still gets an owner.
    cached = fmt::format("{}:{}", pid, process_start_time(pid).value_or("0"));
    cached_pid = pid;
  }
  return cached;
}

// The own process is recognised by its text alone, without reading /proc. For another owner the
// pid must exist and its start time must equal the recorded one: "4242:987654" counts as gone once
// pid 4242 belongs to a process that started at tick 990000.
bool owner_alive(std::string_view owner) {
  if (owner == this_process_owner()) return true;
  const auto colon = owner.find(':');
  if (colon == std::string_view::npos) return false;
  long pid = 0;
  try {
    // std::stol throws on text without a number and on a number out of range, and both count as an
    // owner that is gone.
    pid = std::stol(std::string(owner.substr(0, colon)));
  } catch (...) {
    return false;
  }
  if (pid <= 0) return false;
  auto start = process_start_time(pid);
  return start && *start == owner.substr(colon + 1);
}

// --- schema ---

namespace {

Result<bool> has_column(Connection& conn, std::string_view table, std::string_view column) {
  const std::string sql = fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name = ?1", table);
  auto q = conn.query(sql, column);
  Result<bool> out = q ? q->step() : Result<bool>(fail(q.error()));
  if (out && *out) out = q->column_int64(0) > 0;
  if (!out) return fail(fmt::format("Failed to inspect the {} table: {}", table, out.error()));
  return out;
}

// Runs `sql` when `table` lacks `column`; a failure reads `step_text`.
Status add_column_if_missing(Connection& conn, std::string_view table, std::string_view column, std::string_view sql,
                             std::string_view step_text) {
  // Looking first makes the step repeatable: a column that is already there counts as done,
  // whereas SQLite rejects a second ADD COLUMN of the same name.
  auto has = has_column(conn, table, column);
  if (!has) return fail(has.error());
  if (*has) return {};
  if (auto st = conn.exec_script(sql); !st) return fail(fmt::format("{}: {}", step_text, st.error()));
  return {};
}

struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view sql;
};

// add_column_if_missing for each in order; the first failure ends the step.
Status add_columns_if_missing(Connection& conn, std::initializer_list<AddedColumn> columns, std::string_view step_text) {
  for (const AddedColumn& c : columns) {
    if (auto st = add_column_if_missing(conn, c.table, c.column, c.sql, step_text); !st) return st;
  }
  return {};
}

// The ledger's columns are split around outcome_kind because steps 1 and 6 differ in that column's
// CHECK list alone. An edit here changes the table that both steps create, and step 6 also names
// these columns in its copy.
constexpr std::string_view kRunsColumns =
    "id TEXT PRIMARY KEY,\n"
    "  task_id TEXT NOT NULL REFERENCES tasks(id),\n"
    "  fired_at INTEGER NOT NULL,\n";
constexpr std::string_view kRunsTail =
    "  outcome_class TEXT,\n"
    "  outcome_reason TEXT,\n"
    "  attempts INTEGER NOT NULL DEFAULT 0,\n"
    "  started_at INTEGER,\n"
    "  finished_at INTEGER\n";

// Creates the ledger in its first shape, whose CHECK knows four outcomes. A NULL outcome_kind
// passes the CHECK and means that the run is still in flight.
Status step1(Connection& conn) {
  const std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS tasks (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  title TEXT NOT NULL,\n"
      "  description TEXT NOT NULL DEFAULT '',\n"
      "  workspace_id TEXT,\n"
      "  temporality TEXT NOT NULL CHECK (temporality IN ('one_off', 'recurrent')),\n"
      "  interval_seconds INTEGER,\n"
      "  next_fire_at INTEGER,\n"
      "  ceiling INTEGER,\n"
      "  ceiling_window_seconds INTEGER,\n"
      "  always_allow INTEGER NOT NULL DEFAULT 0,\n"
      "  retry_policy TEXT NOT NULL DEFAULT 'fixed' CHECK (retry_policy IN ('none', 'fixed', 'backoff')),\n"
      "  retry_max INTEGER NOT NULL DEFAULT 1,\n"
      "  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'paused', 'done', 'cancelled')),\n"
      "  session_id TEXT,\n"
      "  created_at INTEGER NOT NULL,\n"
      "  updated_at INTEGER NOT NULL\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);\n"
      "CREATE INDEX IF NOT EXISTS idx_tasks_next_fire ON tasks(next_fire_at) WHERE next_fire_at IS NOT NULL;\n"
      "CREATE TABLE IF NOT EXISTS task_runs (\n  {}"
      "  outcome_kind TEXT CHECK (outcome_kind IN ('completed', 'interrupted', 'failed', 'aborted')),\n{});\n"
      "CREATE INDEX IF NOT EXISTS idx_runs_task ON task_runs(task_id, fired_at);\n",
      kRunsColumns, kRunsTail);
  if (auto st = conn.exec_script(sql); !st) return fail(fmt::format("Task manager schema v1 migration failed: {}", st.error()));
  return {};
}

// Adds the column without looking for it first, so it must run once, on a tasks table that lacks
// agentname.
Status step2(Connection& conn) {
  if (auto st = conn.exec_script("ALTER TABLE tasks ADD COLUMN agentname TEXT;"); !st) {
    return fail(fmt::format("Task manager schema v2 migration failed: {}", st.error()));
  }
  return {};
}

// Moves the single assignee into the list column in three stages: add the column, copy the values,
// drop the old column. The drop comes last because the copy reads from it. Tasks without an
// agentname keep the default '[]'.
Status step3(Connection& conn) {
  if (auto st = add_column_if_missing(conn, "tasks", "assignments",
                                      "ALTER TABLE tasks ADD COLUMN assignments TEXT NOT NULL DEFAULT '[]';",
                                      "Task manager schema v3 migration failed");
      !st)
    return st;
  auto has = has_column(conn, "tasks", "agentname");
  if (!has) return fail(has.error());
  // Without the old column there is nothing left to copy, so the step is finished.
  if (!*has) return {};
  // The pairs are gathered first and the reading statement ends with its block. SQLite refuses to
  // alter a table while a SELECT on it is still open, and this way no row is updated under a
  // running scan.
  std::vector<std::pair<std::string, std::string>> pairs;
  {
    auto q = conn.prepare("SELECT id, agentname FROM tasks WHERE agentname IS NOT NULL");
    if (!q) return fail(fmt::format("Task manager v3 copy read failed: {}", q.error()));
    for (;;) {
      auto row = q->step();
      if (!row) return fail(fmt::format("Task manager v3 copy read failed: {}", row.error()));
      if (!*row) break;
      for (int c = 0; c < 2; ++c) {
        if (auto st = expect_column(*q, c, database::Statement::ColumnType::kText, false); !st) {
          return fail(fmt::format("Task manager v3 copy read failed: {}", st.error()));
        }
      }
      pairs.emplace_back(q->column_text(0), q->column_text(1));
    }
  }
  for (const auto& [id, agent] : pairs) {
    const std::string list = codec::write_compact(std::vector<TaskAssignment>{{agent, ""}});
    if (auto st = conn.execute("UPDATE tasks SET assignments = ?1 WHERE id = ?2", list, id); !st) {
      return fail(fmt::format("Task manager v3 copy write failed: {}", st.error()));
    }
  }
  if (auto st = conn.exec_script("ALTER TABLE tasks DROP COLUMN agentname;"); !st) {
    return fail(fmt::format("Task manager v3 column drop failed: {}", st.error()));
  }
  return {};
}

Status step4(Connection& conn) {
  constexpr std::string_view sql =
      "CREATE TABLE IF NOT EXISTS calendar_events (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  title TEXT NOT NULL,\n"
      "  description TEXT NOT NULL DEFAULT '',\n"
      "  start_at INTEGER NOT NULL,\n"
      "  end_at INTEGER NOT NULL,\n"
      "  all_day INTEGER NOT NULL DEFAULT 0,\n"
      "  workspace_id TEXT,\n"
      "  recurrence_rule TEXT,\n"
      "  recurrence_exdates TEXT,\n"
      "  recurrence_overrides TEXT,\n"
      "  created_by TEXT NOT NULL DEFAULT 'user',\n"
      "  created_at INTEGER NOT NULL,\n"
      "  updated_at INTEGER NOT NULL\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS idx_events_start ON calendar_events(start_at);\n"
      "CREATE INDEX IF NOT EXISTS idx_events_workspace ON calendar_events(workspace_id);\n";
  if (auto st = conn.exec_script(sql); !st) return fail(fmt::format("Task manager schema v4 migration failed: {}", st.error()));
  return add_column_if_missing(conn, "tasks", "access_scope", "ALTER TABLE tasks ADD COLUMN access_scope TEXT;",
                               "Task manager schema v4 migration failed");
}

Status step5(Connection& conn) {
  // The UPDATE sits in the same script as its ADD COLUMN, so created_by is copied only when the
  // column is new. Repeating the step can't overwrite an author recorded since.
  return add_columns_if_missing(
      conn,
      {{"calendar_events", "updated_by",
        "ALTER TABLE calendar_events ADD COLUMN updated_by TEXT NOT NULL DEFAULT 'user';\n"
        "UPDATE calendar_events SET updated_by = created_by;"},
       {"calendar_events", "place", "ALTER TABLE calendar_events ADD COLUMN place TEXT;"},
       {"calendar_events", "place_lat", "ALTER TABLE calendar_events ADD COLUMN place_lat REAL;"},
       {"calendar_events", "place_lon", "ALTER TABLE calendar_events ADD COLUMN place_lon REAL;"}},
      "Task manager schema v5 migration failed");
}

Status step6(Connection& conn) {
  if (auto st = add_columns_if_missing(
          conn,
          {{"tasks", "missed_fire_policy", "ALTER TABLE tasks ADD COLUMN missed_fire_policy TEXT;"},
           {"tasks", "stale_after_seconds", "ALTER TABLE tasks ADD COLUMN stale_after_seconds INTEGER;"}},
          "Task manager schema v6 migration failed");
      !st)
    return st;
  // A ledger that is missing, or that has no outcome_kind, has no CHECK list to widen, so the
  // rebuild is skipped.
  auto has = has_column(conn, "task_runs", "outcome_kind");
  if (!has) return fail(has.error());
  if (!*has) return {};
  std::string definition;
  {
    auto q = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'task_runs'");
    auto row = q ? q->step() : Result<bool>(fail(q.error()));
    if (!row) return fail(fmt::format("Failed to read the task_runs schema: {}", row.error()));
    if (*row) definition = q->column_text(0);
  }
  // The table's stored CREATE text shows whether its CHECK already allows 'expired'. The quotes
  // are part of the search, so a bare word elsewhere in the definition doesn't match.
  if (definition.find("'expired'") != std::string::npos) return {};
  // SQLite can't change a CHECK in place, so the rows move to a new table that takes over the old
  // name. Dropping the old table drops its index too, hence the CREATE INDEX at the end. The copy
  // names nine columns, so the rebuild has to stay ahead of step 9: columns added before it would
  // be lost.
  const std::string sql = fmt::format(
      "CREATE TABLE task_runs_v6 (\n  {}"
      "  outcome_kind TEXT CHECK (outcome_kind IN ('completed', 'interrupted', 'failed', 'aborted', 'expired')),\n{});\n"
      "INSERT INTO task_runs_v6 (id, task_id, fired_at, outcome_kind, outcome_class, outcome_reason, attempts, "
      "started_at, finished_at) SELECT id, task_id, fired_at, outcome_kind, outcome_class, outcome_reason, attempts, "
      "started_at, finished_at FROM task_runs;\n"
      "DROP TABLE task_runs;\n"
      "ALTER TABLE task_runs_v6 RENAME TO task_runs;\n"
      "CREATE INDEX IF NOT EXISTS idx_runs_task ON task_runs(task_id, fired_at);\n",
      kRunsColumns, kRunsTail);
  if (auto st = conn.exec_script(sql); !st) {
    return fail(fmt::format("Task manager schema v6 ledger rebuild failed: {}", st.error()));
  }
  return {};
}

Status step7(Connection& conn) {
  return add_columns_if_missing(conn,
                                {{"tasks", "notify_policy", "ALTER TABLE tasks ADD COLUMN notify_policy TEXT;"},
                                 {"calendar_events", "reminders", "ALTER TABLE calendar_events ADD COLUMN reminders TEXT;"}},
                                "Task manager schema v7 migration failed");
}

Status step8(Connection& conn) {
  // The default of 1 also applies to tasks that already exist, so they open a tab on fire after
  // the upgrade.
  return add_columns_if_missing(
      conn,
      {{"tasks", "open_tab_on_fire", "ALTER TABLE tasks ADD COLUMN open_tab_on_fire INTEGER NOT NULL DEFAULT 1;"},
       {"calendar_events", "sound_policy", "ALTER TABLE calendar_events ADD COLUMN sound_policy TEXT;"}},
      "Task manager schema v8 migration failed");
}

// Each run knows the process that opened it and whether the page got it, so a heal settles only
// the runs of a process that is gone, and a fire recorded just before a crash is handed out
// again rather than lost.
Status step9(Connection& conn) {
  constexpr std::string_view text = "Task manager schema v9 migration failed";
  if (auto st = add_columns_if_missing(conn,
                                       {{"task_runs", "owner", "ALTER TABLE task_runs ADD COLUMN owner TEXT;"},
                                        {"task_runs", "delivered_at", "ALTER TABLE task_runs ADD COLUMN delivered_at INTEGER;"}},
                                       text);
      !st)
    return st;
  // The index holds just the runs without an outcome, so the heal's searches for runs in flight
  // stay small however long the ledger grows.
  if (auto st = conn.exec_script(
          "CREATE INDEX IF NOT EXISTS idx_runs_in_flight ON task_runs(fired_at) WHERE outcome_kind IS NULL;");
      !st)
    return fail(fmt::format("{}: {}", text, st.error()));
  return {};
}

}  // namespace

// The order is the schema history: add new steps at the end, since a step relies on the tables and
// columns left by those before it.
std::vector<Migration> task_migrations() {
  return {
      {"the tasks and their runs", &step1},
      {"a single assignee per task", &step2},
      {"assignments as a list", &step3},
      {"calendar events and access scopes", &step4},
      {"event authors and places", &step5},
      {"missed-fire policies and expired runs", &step6},
      {"notification policies and event reminders", &step7},
      {"fire tabs and event sounds", &step8},
      {"run owners and deliveries", &step9},
  };
}

// --- the heal ---

Result<std::int64_t> heal_in_flight_conn(Connection& conn, std::int64_t now, std::int64_t grace) {
  auto heal_text = [](const std::string& e) { return fmt::format("Failed to heal in-flight runs: {}", e); };
  std::int64_t cutoff = 0;
  // Runs fired at or before the cutoff are old enough: with now 10000 and grace 900 it is 9100, so
  // a run fired at 9100 is settled and one at 9101 is left. A difference that doesn't fit 64 bits
  // becomes the lowest value, which settles practically nothing.
  if (__builtin_sub_overflow(now, grace, &cutoff)) cutoff = std::numeric_limits<std::int64_t>::min();
  // Runs of an older program, which recorded no owner: settled by their age alone.
  auto legacy = conn.execute(
      "UPDATE task_runs SET outcome_kind = 'interrupted', outcome_class = 'read_error', attempts = 0, "
      "finished_at = ?1 WHERE outcome_kind IS NULL AND owner IS NULL AND fired_at <= ?2",
      now, cutoff);
  if (!legacy) return fail(heal_text(legacy.error()));
  // Whether an owner still runs can't be asked in SQL, so the candidates are read first, tested
  // against /proc one by one, and updated after the query has ended.
  std::vector<std::string> gone;
  {
    auto q = conn.query(
        "SELECT id, owner FROM task_runs WHERE outcome_kind IS NULL AND owner IS NOT NULL AND owner != ?1 "
        "AND delivered_at IS NOT NULL",
        this_process_owner());
    if (!q) return fail(heal_text(q.error()));
    for (;;) {
      auto row = q->step();
      if (!row) return fail(heal_text(row.error()));
      if (!*row) break;
      if (!owner_alive(q->column_text(1))) gone.push_back(q->column_text(0));
    }
  }
  std::int64_t healed = *legacy;
  for (const std::string& id : gone) {
    // The outcome is tested again in the UPDATE, so a run that got its outcome since the query
    // keeps it and adds nothing to the count.
    auto n = conn.execute(
        "UPDATE task_runs SET outcome_kind = 'interrupted', outcome_class = 'read_error', attempts = 0, "
        "finished_at = ?1 WHERE id = ?2 AND outcome_kind IS NULL",
        now, id);
    if (!n) return fail(heal_text(n.error()));
    healed += *n;
  }
  return healed;
}

// --- the database ---

TaskDatabase::TaskDatabase(const layout::DataDir& data_dir, database::Sealing sealing)
    : db_(database::DatabaseOptions{.name = "tasks",
                                    .path = domain_dir(data_dir) / "tasks.db",
                                    .sealing = sealing,
                                    .migrations = task_migrations()}) {}

// Runs before each piece of work but heals once per TaskDatabase. The flag is set before the
// attempt, so a failed heal is reported on stderr, isn't repeated by this object, and doesn't stop
// the work that follows.
void TaskDatabase::heal_once(TaskManagerStore& store) {
  if (healed_) return;
  healed_ = true;
  if (auto n = store.heal_in_flight(now_unix(), 900); !n) {
    std::fprintf(stderr, "[task_manager] in-flight heal failed: %s\n", n.error().c_str());
  }
}

namespace {
std::mutex g_databases_mutex;
std::map<fs::path, std::shared_ptr<TaskDatabase>>& databases() {
  // The map is never deleted, so the end of the program doesn't destroy the databases in the
  // unordered phase of static destructors. close_task_databases empties it instead.
  static auto* map = new std::map<fs::path, std::shared_ptr<TaskDatabase>>();
  return *map;
}
}  // namespace

std::shared_ptr<TaskDatabase> task_database(const layout::DataDir& data_dir) {
  std::lock_guard lock(g_databases_mutex);
  // The normalised path is the key, so "/data/./x" and "/data/x" share one database. The lock is
  // held through the construction, which keeps two first callers from opening the same file twice.
  auto& slot = databases()[data_dir.path().lexically_normal()];
  if (!slot) slot = std::make_shared<TaskDatabase>(data_dir);
  return slot;
}

void close_task_databases() {
  // The map is emptied under the lock but the databases are destroyed after its release.
  // Destruction may wait for work already handed in, and such work could call task_database and
  // block on the mutex. A TaskDatabase that a caller still holds lives on until that pointer goes.
  std::map<fs::path, std::shared_ptr<TaskDatabase>> taken;
  {
    std::lock_guard lock(g_databases_mutex);
    taken.swap(databases());
  }
  taken.clear();
}

}  // namespace quillmere::task_manager
