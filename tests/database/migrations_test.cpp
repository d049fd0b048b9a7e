/*
 * Checks that schema steps run in order, once each, and that a file's user_version tells how many
 * it has had. The fixture opens connections to one file and supplies a two-step list that counts
 * its runs, so a test can close the file, reopen it and see which steps ran again. The failure
 * tests then compare version, tables and error text to show that a bad step or a too-new file
 * changes nothing they look at.
 */
#include "database/migrations.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::database {
namespace {

class MigrationsTest : public ::testing::Test {
 protected:
  // Can be called repeatedly in a test; every call makes a new connection to the same file. A
  // failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
  // value, and the caller gets null.
  std::unique_ptr<Connection> open() {
    auto opened = Connection::open({.name = "notes", .path = dir_.path() / "notes.db"});
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }
  // Sorted by name so the result can be compared with a fixed list. A query that fails gives an
  // empty list.
  std::vector<std::string> tables(Connection& conn) {
    auto rows = conn.query("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    std::vector<std::string> names;
    while (rows && *rows->step()) names.push_back(rows->column_text(0));
    return names;
  }

  // Two steps; counts how often each ran.
  std::vector<Migration> steps() {
    // Each call builds a new list, but the steps count into the fixture's runs_, so the counts add
    // up over several migrate calls in one test.
    return {
        {"create notes",
         [this](Connection& c) {
           ++runs_[0];
           return c.exec_script("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
         }},
        {"add tags",
         [this](Connection& c) {
           ++runs_[1];
           return c.exec_script("CREATE TABLE tags(note INTEGER REFERENCES notes(id), tag TEXT)");
         }},
    };
  }

  testing::TempDir dir_;
  int runs_[2] = {0, 0};
};

TEST_F(MigrationsTest, BringsANewFileToTheLastStepAndReopensWithoutRunningAny) {
  {
    auto conn = open();
    ASSERT_TRUE(migrate(*conn, steps()));
    EXPECT_EQ(*conn->user_version(), 2);
    EXPECT_EQ(tables(*conn), (std::vector<std::string>{"notes", "tags"}));
    ASSERT_TRUE(conn->execute("INSERT INTO notes(body) VALUES ('kept')"));
  }
  // The first connection was closed at the end of the block, so the version and the row must now
  // come from the file.
  auto conn = open();
  ASSERT_TRUE(migrate(*conn, steps()));
  // Still 1 after two migrate calls: at version 2 of 2 there was nothing left to run.
  EXPECT_EQ(runs_[0], 1);
  EXPECT_EQ(runs_[1], 1);
  auto kept = conn->query("SELECT body FROM notes");
  ASSERT_TRUE(kept && *kept->step());
  EXPECT_EQ(kept->column_text(0), "kept");
}

TEST_F(MigrationsTest, AFileAtAnEarlierVersionRunsOnlyTheLaterSteps) {
  {
    auto conn = open();
    // first(1) passes just "create notes". The span points into the temporary list, which lives
    // until the end of this full expression and so outlasts the migrate call.
    ASSERT_TRUE(migrate(*conn, std::span<const Migration>(steps()).first(1)));
    EXPECT_EQ(*conn->user_version(), 1);
  }
  auto conn = open();
  ASSERT_TRUE(migrate(*conn, steps()));
  // The first step's single run dates from the block above; the second call started at the step
  // after version 1.
  EXPECT_EQ(runs_[0], 1);
  EXPECT_EQ(runs_[1], 1);
  EXPECT_EQ(*conn->user_version(), 2);
}

TEST_F(MigrationsTest, AFailingStepIsRolledBackWholeAndNamed) {
  auto conn = open();
  ASSERT_TRUE(migrate(*conn, std::span<const Migration>(steps()).first(1)));
  ASSERT_TRUE(conn->execute("INSERT INTO notes(body) VALUES ('before')"));

  // The first entry stays as it was and is skipped, because the file is already at version 1.
  std::vector<Migration> with_bad = steps();
  with_bad[1] = {"split bodies", [](Connection& c) -> Status {
                   // Changes first, then a failure: none of it may remain.
                   if (auto st = c.exec_script("CREATE TABLE parts(body TEXT); INSERT INTO notes(body) VALUES ('half');"
                                               "UPDATE notes SET body = 'changed'");
                       !st) {
                     return st;
                   }
                   return c.exec_script("INSERT INTO missing_table VALUES (1)");
                 }};
  // Were this step reached, its own error would come back in place of the one checked below.
  with_bad.push_back({"never reached", [](Connection&) -> Status { return fail("must not run"); }});
  auto result = migrate(*conn, with_bad);
  ASSERT_FALSE(result);
  // Steps are numbered from 1 in messages, so the entry at index 1 is step 2.
  EXPECT_NE(result.error().find("schema step 2 (split bodies)"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("stays at version 1"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("no such table: missing_table"), std::string::npos) << result.error();
  EXPECT_EQ(*conn->user_version(), 1);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(tables(*conn), (std::vector<std::string>{"notes"}));
  auto bodies = conn->query("SELECT group_concat(body) FROM notes");
  ASSERT_TRUE(bodies && *bodies->step());
  // Neither the added "half" nor the update to "changed" may show, although both statements had
  // succeeded before the step failed.
  EXPECT_EQ(bodies->column_text(0), "before");

  // The same holds on disk: another connection sees the file as it was.
  conn.reset();
  auto again = open();
  EXPECT_EQ(*again->user_version(), 1);
  EXPECT_EQ(tables(*again), (std::vector<std::string>{"notes"}));
}

TEST_F(MigrationsTest, AStepThatEndsItsTransactionFailsWithoutMovingTheVersion) {
  auto conn = open();
  // The COMMIT closes the transaction that migrate opened around the step, so migrate can no
  // longer record the step and its version together and must report an error.
  std::vector<Migration> steps = {sql_migration("sneaky", "CREATE TABLE a(x); COMMIT;")};
  auto result = migrate(*conn, steps);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("ended the transaction itself"), std::string::npos) << result.error();
  EXPECT_EQ(*conn->user_version(), 0);
}

TEST_F(MigrationsTest, AFileNewerThanTheStepsIsRefused) {
  auto conn = open();
  // Sets the version directly, without running any step, to imitate a file written with five steps
  // when only two are known here.
  ASSERT_TRUE(conn->exec_script("PRAGMA user_version = 5"));
  auto result = migrate(*conn, steps());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Database notes: the file is at schema version 5, newer than this program's 2.");
  // The refusal has to come before the first step, so neither counter moves.
  EXPECT_EQ(runs_[0] + runs_[1], 0);
}

}  // namespace
}  // namespace quillmere::database
