// The task database: its schema steps on new and older files, the refusal of a newer file, a
// step that fails landing nothing, the heal of runs whose process is gone, and the ids.
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/connection.h"
#include "task_manager/task_database.h"
#include "fixture.h"

namespace quillmere::task_manager {
namespace {

namespace fs = std::filesystem;
using testing::TaskStoreTest;
using ::testing::HasSubstr;

// A plain connection on a file of our own, for building older files by hand.
std::unique_ptr<database::Connection> plain(const fs::path& path) {
  // SQLite creates a missing database file but not the directories above it, so they are made
  // first.
  fs::create_directories(path.parent_path());
  auto conn = database::Connection::open({.name = "tasks", .path = path});
  EXPECT_TRUE(conn) << conn.error();
  return std::move(*conn);
}

// Reads the first column of the first row, so the query has to yield a row. COUNT(*) does so even
// when nothing matches.
std::int64_t count(database::Connection& conn, std::string_view sql) {
  auto q = conn.prepare(sql);
  EXPECT_TRUE(q) << q.error();
  EXPECT_TRUE(*q->step());
  return q->column_int64(0);
}

// As with count, a query without a row fails the expectation on step, so callers ask for rows they
// know exist.
std::string text(database::Connection& conn, std::string_view sql) {
  auto q = conn.prepare(sql);
  EXPECT_TRUE(q) << q.error();
  EXPECT_TRUE(*q->step());
  return q->column_text(0);
}

// Passes the whole list of steps, while make_version_2 passes a shortened one. The same call
// therefore serves new files, files at version 2 and files it must refuse.
Status migrate_all(database::Connection& conn) { return database::migrate(conn, task_migrations()); }

TEST(TaskSchemaTest, ANewFileGetsEveryTableAndARunsTableThatAcceptsExpired) {
  quillmere::testing::TempDir dir;
  auto conn = plain(dir.path() / "tasks.db");
  ASSERT_TRUE(migrate_all(*conn));
  // This is the version at which the full list ends. A further step would move it, here and in the
  // test of the failing step.
  EXPECT_EQ(*conn->user_version(), 9);
  // The names are spelled out, so a count of 3 means each of them exists, and further tables would
  // not disturb it.
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                         "('tasks', 'task_runs', 'calendar_events')"),
            3);
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_tasks_status', "
                         "'idx_tasks_next_fire', 'idx_runs_task', 'idx_events_start', 'idx_events_workspace')"),
            5);
  // sqlite_master keeps the text of the CREATE statement, so the allowed outcome can be looked up
  // there without inserting a run.
  EXPECT_THAT(text(*conn, "SELECT sql FROM sqlite_master WHERE name = 'task_runs'"), HasSubstr("'expired'"));
  // The task columns, in the order the projection and older files rely on.
  std::vector<std::string> columns;
  auto q = conn->prepare("SELECT name FROM pragma_table_info('tasks')");
  while (*q->step()) columns.push_back(q->column_text(0));
  // Besides the total, two positions are pinned: index 16 and the last one, 21. A column put in
  // before either of them would shift it and fail here.
  EXPECT_EQ(columns.size(), 22u);
  EXPECT_EQ(columns[16], "assignments");
  EXPECT_EQ(columns[21], "open_tab_on_fire");
}

// A file of version 2: one task with an assignee, one without, and one run.
void make_version_2(database::Connection& conn) {
  // The list is a local copy, so cutting it to its first two steps leaves later calls of
  // task_migrations whole.
  auto steps = task_migrations();
  steps.resize(2);
  ASSERT_TRUE(database::migrate(conn, steps));
  // These rows fill agentname, a column that the later steps remove, so they can be inserted only
  // while the file stands at version 2.
  ASSERT_TRUE(conn.exec_script(
      "INSERT INTO tasks (id, title, temporality, created_at, updated_at, agentname) VALUES ('t1', 'a', 'one_off', 1, 1, "
      "'ivra');"
      "INSERT INTO tasks (id, title, temporality, created_at, updated_at) VALUES ('t2', 'b', 'one_off', 1, 1);"
      "INSERT INTO task_runs (id, task_id, fired_at, outcome_kind) VALUES ('r1', 't1', 5, 'completed');"));
}

TEST(TaskSchemaTest, AVersion2FileMovesItsAssigneesIntoListsAndKeepsItsRuns) {
  quillmere::testing::TempDir dir;
  auto conn = plain(dir.path() / "tasks.db");
  make_version_2(*conn);
  ASSERT_TRUE(migrate_all(*conn));
  // The single name becomes a list of one entry, and its role is empty because the old row held
  // none. The stored text is compared exactly, so the order of the keys counts too.
  EXPECT_EQ(text(*conn, "SELECT assignments FROM tasks WHERE id = 't1'"), R"([{"agentname":"ivra","role":""}])");
  EXPECT_EQ(text(*conn, "SELECT assignments FROM tasks WHERE id = 't2'"), "[]");
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM pragma_table_info('tasks') WHERE name = 'agentname'"), 0);
  // The old run has to survive the steps. The insert that follows shows that a migrated file takes
  // 'expired' as well, not just a new one.
  EXPECT_EQ(text(*conn, "SELECT outcome_kind FROM task_runs WHERE id = 'r1'"), "completed");
  EXPECT_TRUE(conn->exec_script("INSERT INTO task_runs (id, task_id, fired_at, outcome_kind) VALUES ('r2', 't1', 6, 'expired')"));
}

TEST(TaskSchemaTest, AStepThatFailsMidwayLandsNothingAndTheNextOpenRunsItWhole) {
  quillmere::testing::TempDir dir;
  auto conn = plain(dir.path() / "tasks.db");
  make_version_2(*conn);
  // The trigger names assignments, a column that the file lacks until step 3 adds it. SQLite
  // accepts that when the trigger is created, so the trap can be set on the version 2 file.
  ASSERT_TRUE(conn->exec_script(
      "INSERT INTO tasks (id, title, temporality, created_at, updated_at, agentname) VALUES ('t3', 'c', 'one_off', 1, 1, "
      "'bad');"
      // The copy of step 3 fails at its second row, after it wrote the first.
      "CREATE TRIGGER refuse AFTER UPDATE OF assignments ON tasks WHEN NEW.id = 't3' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  auto failed = migrate_all(*conn);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("Task manager v3 copy write failed"));
  // The version and the added column have to go back together. If the column stayed while the
  // version read 2, the next open would try to add it a second time and fail.
  EXPECT_EQ(*conn->user_version(), 2);
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM pragma_table_info('tasks') WHERE name = 'assignments'"), 0);

  // Removing the trigger is the only repair made by hand. Since nothing of step 3 landed, it can
  // start from its beginning, and t3, the row it failed on, is converted this time.
  ASSERT_TRUE(conn->exec_script("DROP TRIGGER refuse;"));
  ASSERT_TRUE(migrate_all(*conn));
  EXPECT_EQ(text(*conn, "SELECT assignments FROM tasks WHERE id = 't3'"), R"([{"agentname":"bad","role":""}])");
  EXPECT_EQ(*conn->user_version(), 9);
}

TEST(TaskSchemaTest, AFileFromANewerProgramIsRefusedInWords) {
  quillmere::testing::TempDir dir;
  auto conn = plain(dir.path() / "tasks.db");
  // The file holds no tables at all, so the refusal rests on the version alone: 42 is above the 9
  // that the steps reach.
  ASSERT_TRUE(conn->exec_script("PRAGMA user_version = 42;"));
  auto refused = migrate_all(*conn);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("newer than this program"));
}

TEST_F(TaskStoreTest, TheFileIsSealedAndOpensOnlyWhileTheVaultIsUnlocked) {
  make_task(R"({"title":"t","description":"","temporality":"one_off","always_allow":false})");
  const fs::path file = domain_dir(data_.located()) / "tasks.db";
  ASSERT_TRUE(fs::exists(file));
  sqlite3* raw = nullptr;
  // Opening succeeds even on a sealed file, because SQLite reads no page until the first
  // statement. The failure therefore has to be looked for in the query below.
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_NE(sqlite3_exec(raw, "SELECT COUNT(*) FROM tasks", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  // The fixture's database is released before the lock, so the answer below comes from one that is
  // opened while the vault is locked.
  db_.reset();
  vault_->lock();
  TaskDatabase locked(data_.located());
  // Constructing the database does not report the lock; the refusal arrives through the future as
  // an ordinary error.
  auto answer = locked.run([](TaskManagerStore& s) { return s.due_tasks(0); }).get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), crypto::instance_locked_message());
  vault_->unlock(testing::random_key());  // TearDown locks it again
}

// Runs in flight, opened by this process, by a process that has ended and by an older program.
class HealTest : public TaskStoreTest {
 protected:
  // The base class has to set up the store before make_task can write to it. The runs inserted
  // below all belong to this one task.
  void SetUp() override {
    TaskStoreTest::SetUp();
    task_ = make_task(R"({"title":"t","description":"","temporality":"one_off","always_allow":false})").id;
  }
  // The owner text of a process that has ended.
  static std::string gone_owner() {
    // The child leaves through _exit, which skips exit handlers and the flushing of stdio buffers
    // inherited from the test process.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child remains as a zombie and its pid still exists. Reaping
    // it is what makes the process count as gone.
    waitpid(child, nullptr, 0);
    return fmt::format("{}:1", child);
  }
  // Writes the row directly so that a test can choose owner and delivery freely. outcome_kind is
  // left out and stays NULL, which means in flight, and a missing owner is stored as NULL.
  void insert(const std::string& id, std::int64_t fired_at, const std::optional<std::string>& owner, bool delivered) {
    auto st = with_store([&](TaskManagerStore& s) {
      return s.connection().execute("INSERT INTO task_runs (id, task_id, fired_at, owner, delivered_at) VALUES (?1, ?2, "
                                    "?3, ?4, ?5)",
                                    id, task_, fired_at, owner, delivered ? std::optional<std::int64_t>(fired_at) : std::nullopt);
    });
    ASSERT_TRUE(st) << st.error();
  }
  // An empty answer means the run is still in flight. The id has to exist, because the record is
  // dereferenced unchecked.
  std::optional<std::string> outcome(const std::string& id) {
    auto run = with_store([&](TaskManagerStore& s) { return s.get_run(id); });
    return (*run)->outcome_kind;
  }
  std::string task_;
};

TEST_F(HealTest, SettlesOnlyRunsWhoseProcessIsGone) {
  const std::int64_t now = 1'000'000;
  insert("mine-old", now - 5000, this_process_owner(), true);    // a long run still going
  insert("gone", now - 10, gone_owner(), true);                  // its process died a moment ago
  insert("legacy-old", now - 900, std::nullopt, true);           // no owner: by age
  insert("legacy-young", now - 899, std::nullopt, true);
  insert("gone-undelivered", now - 10, gone_owner(), false);     // to be handed out again, not healed
  // The limit of 900 seconds decides only for runs without an owner, and it is inclusive: age 900
  // is healed, 899 is not. For owned runs the process decides, so an age of 5000 is left alone and
  // an age of 10 is settled.
  auto healed = with_store([&](TaskManagerStore& s) { return s.heal_in_flight(now, 900); });
  ASSERT_TRUE(healed) << healed.error();
  EXPECT_EQ(*healed, 2);
  EXPECT_EQ(outcome("mine-old"), std::nullopt);
  EXPECT_EQ(outcome("gone"), "interrupted");
  EXPECT_EQ(outcome("legacy-old"), "interrupted");
  EXPECT_EQ(outcome("legacy-young"), std::nullopt);
  EXPECT_EQ(outcome("gone-undelivered"), std::nullopt);
  auto run = with_store([&](TaskManagerStore& s) { return s.get_run("gone"); });
  // A healed run is told apart by its class, and its finish time is the now passed in, not the
  // wall clock.
  EXPECT_EQ((*run)->outcome_class, "read_error");
  EXPECT_EQ((*run)->finished_at, now);
  EXPECT_EQ((*run)->attempts, 0);
}

TEST_F(HealTest, AnOrphanedUndeliveredRunIsTakenOverOnceAndHandedOutLate) {
  insert("orphan", 500, gone_owner(), false);
  // The fire is rebuilt from the run's row: its fired_at of 500 comes back as scheduled_at, and it
  // is marked late.
  auto taken = with_store([](TaskManagerStore& s) { return s.take_orphaned_runs(); });
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_EQ((*taken)[0].run_id, "orphan");
  EXPECT_TRUE((*taken)[0].late);
  EXPECT_EQ((*taken)[0].scheduled_at, 500);
  auto again = with_store([](TaskManagerStore& s) { return s.take_orphaned_runs(); });
  EXPECT_TRUE(again->empty());  // this process owns it now
}

TEST(TaskIdTest, IdsCarryThePrefixAndTheNanosecondsOfTheClock) {
  const std::string id = new_id("task");
  ASSERT_TRUE(id.starts_with("task-"));
  // Five characters of prefix and 19 digits: a count of nanoseconds since 1970 has 19 digits from
  // 2001 until 2286.
  EXPECT_EQ(id.size(), 5u + 19u);
  EXPECT_EQ(id.find_first_not_of("0123456789", 5), std::string::npos);
  // Of the 19 digits the last nine are the fraction, so the first ten are whole seconds and can be
  // compared with now_unix.
  const std::int64_t seconds = std::stoll(id.substr(5, 10));
  EXPECT_LE(std::llabs(seconds - now_unix()), 5);
}

}  // namespace
}  // namespace quillmere::task_manager
