/*
 * Exercises the database object that takes work from any thread and runs it on a worker thread of
 * its own. Callers hand a callback to run and get a future holding the callback's value or an
 * error. The tests check order and exclusion, how failures travel back, work nested in work,
 * opening, closing and reopening, and what happens to queued work on destruction. They share one
 * setup: a log table made by a single migration in a temporary directory.
 */
#include "database/database.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/temp_dir.h"

namespace quillmere::database {
namespace {

DatabaseOptions counter_options(const std::filesystem::path& dir) {
  // Nothing here creates the "nested" folder, so opening has to; the open-failure test relies on
  // this by putting a plain file in its place.
  return {.name = "counter",
          .path = dir / "nested" / "counter.db",
          .migrations = {sql_migration("create log", "CREATE TABLE log(writer INTEGER, seq INTEGER)")}};
}

TEST(DatabaseTest, WorkFromManyThreadsRunsOneAtATimeInOrderOnItsOwnThread) {
  testing::TempDir dir;
  Database db(counter_options(dir.path()));
  constexpr int kWriters = 6;
  constexpr int kEach = 200;
  std::mutex ids_mutex;
  std::set<std::thread::id> worker_ids;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer queues all 200 jobs before waiting for the first answer, so jobs from six
      // writers pile up and mix in the queue.
      std::vector<std::future<Status>> answers;
      for (int i = 0; i < kEach; ++i) {
        // w and i are copied because the job may run after the loop has moved on. The objects
        // taken by reference outlive it, since every answer is awaited before the writer ends.
        answers.push_back(db.run([&, w, i](Connection& c) -> Status {
          if (inside.fetch_add(1) != 0) overlapped = true;
          {
            std::lock_guard lock(ids_mutex);
            worker_ids.insert(std::this_thread::get_id());
          }
          auto r = c.execute("INSERT INTO log VALUES (?, ?)", w, i);
          // Lowered before the error check, so a failed insert cannot pass for an overlap in the
          // next job.
          inside.fetch_sub(1);
          if (!r) return fail(r.error());
          return {};
        }));
      }
      for (auto& a : answers) EXPECT_TRUE(a.get());
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(worker_ids.size(), 1u);
  EXPECT_FALSE(worker_ids.contains(std::this_thread::get_id()));

  // Each writer's rows went in in the order it handed them in.
  auto in_order = db.run([](Connection& c) -> Result<bool> {
    auto rows = c.query("SELECT writer, seq FROM log ORDER BY rowid");
    if (!rows) return fail(rows.error());
    // Holds the sequence number expected next from each writer. Rows of different writers may
    // interleave, but if writer 2 last stored 4, its next row must hold 5. The total must reach 6
    // * 200 = 1200, so lost rows are noticed as well.
    std::vector<int> next(kWriters, 0);
    int total = 0;
    while (*rows->step()) {
      const auto w = static_cast<std::size_t>(rows->column_int64(0));
      if (rows->column_int64(1) != next[w]++) return false;
      ++total;
    }
    return total == kWriters * kEach;
  });
  auto ok = in_order.get();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(*ok);
}

TEST(DatabaseTest, AnswersTheWorksValueItsErrorOrItsException) {
  testing::TempDir dir;
  Database db(counter_options(dir.path()));
  EXPECT_EQ(db.run([](Connection&) { return 42; }).get(), 42);
  EXPECT_EQ(db.run([](Connection&) -> Result<std::string> { return fail("no luck"); }).get().error(), "no luck");
  // The exception does not come out of get(); it arrives as an error text that carries the
  // database's name.
  auto thrown = db.run([](Connection&) -> int { throw std::runtime_error("boom"); }).get();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "Database counter: the work failed: boom");
  // The sequence goes on after both.
  EXPECT_TRUE(db.run([](Connection& c) { return c.execute("INSERT INTO log VALUES (1, 1)"); }).get());
}

TEST(DatabaseTest, WorkHandedInByWorkRunsInsideIt) {
  testing::TempDir dir;
  Database db(counter_options(dir.path()));
  auto outer = db.run([&](Connection& c) -> Result<std::int64_t> {
    if (auto r = c.execute("INSERT INTO log VALUES (1, 1)"); !r) return fail(r.error());
    // Called on the worker thread itself. Queued behind the outer job, it could never start,
    // because the outer job blocks on its answer. It uses the same database, so it counts the row
    // inserted just above and answers 1.
    return db.run([](Connection& inner) -> Result<std::int64_t> {
               auto rows = inner.query("SELECT count(*) FROM log");
               if (!rows || !*rows->step()) return fail("no count");
               return rows->column_int64(0);
             }).get();
  });
  // The time limit lets a deadlock be reported; get() alone would block without a message.
  auto status = outer.wait_for(std::chrono::seconds(60));
  ASSERT_EQ(status, std::future_status::ready) << "nested work waited for itself";
  EXPECT_EQ(outer.get(), 1);
}

TEST(DatabaseTest, OpenFailureIsAnsweredAndRetriedByLaterWork) {
  testing::TempDir dir;
  // A plain file under the folder's name keeps the folder from being created, so the open must
  // fail.
  testing::write_file(dir.path() / "nested", "a file where the folder goes");
  Database db(counter_options(dir.path()));
  auto first = db.open().get();
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("Database counter"), std::string::npos) << first.error();
  EXPECT_FALSE(db.is_open());
  // With the obstacle gone, the same object must open: the earlier failure is not remembered.
  std::filesystem::remove(dir.path() / "nested");
  EXPECT_TRUE(db.open().get());
  EXPECT_TRUE(db.is_open());
  EXPECT_TRUE(db.close().get());
  EXPECT_FALSE(db.is_open());
  // Work handed in after close opens the database again without a call to open.
  EXPECT_TRUE(db.run([](Connection& c) { return c.execute("INSERT INTO log VALUES (1, 1)"); }).get());
}

TEST(DatabaseTest, WorkQueuedBeforeTheEndStillRuns) {
  testing::TempDir dir;
  // Lives outside the block so the futures can still be read after the database is destroyed.
  std::vector<std::future<Status>> answers;
  {
    // Leaves scope right after the 50 jobs are queued, so its destructor has to let them finish.
    Database db(counter_options(dir.path()));
    for (int i = 0; i < 50; ++i) {
      answers.push_back(db.run([i](Connection& c) -> Status {
        if (auto r = c.execute("INSERT INTO log VALUES (0, ?)", i); !r) return fail(r.error());
        return {};
      }));
    }
  }
  for (auto& a : answers) EXPECT_TRUE(a.get());
  // A second object on the same file shows that the rows reached the disk, not just that the jobs
  // answered.
  Database reopened(counter_options(dir.path()));
  EXPECT_EQ(reopened
                .run([](Connection& c) -> Result<std::int64_t> {
                  auto rows = c.query("SELECT count(*) FROM log");
                  if (!rows || !*rows->step()) return fail("no count");
                  return rows->column_int64(0);
                })
                .get(),
            50);
}

}  // namespace
}  // namespace quillmere::database
