#include "executor/audit_commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fsio/fault.h"
#include "security/audit_store.h"
#include "support/temp_dir.h"

namespace quillmere::executor {
namespace {

using namespace std::chrono_literals;
using security::FsAuditRecord;
using security::FsOpKind;

// An audit log with its file in a fresh data directory.
struct Log {
  testing::TempDir data;
  std::shared_ptr<AuditLog> log = [this] {
    auto l = std::make_shared<AuditLog>();
    l->sink = security::InMemoryAuditSink().with_persistent_mirror(
        std::make_unique<security::PersistentAuditSink>(data.path()));
    return l;
  }();
  std::uint64_t on_disk() {
    auto scan = security::scan_audit_log(security::audit_path(layout::DataDir::adopt(data.path())));
    return scan ? scan->readable : 0;
  }
  std::size_t in_memory() {
    std::lock_guard lock(log->mutex);
    return log->sink.chain().records().size();
  }
};

FsAuditRecord record(FsOpKind kind, const std::string& path) {
  return FsAuditRecord::allow("ada", "s1", security::SnapshotId{}, kind, path);
}

// Waits (generously: the machine may be loaded) until `done` holds.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A record that may wait is in the file at once and synced by the flusher; a record that must
// be durable is synced before commit returns, and that sync covers the waiting ones.
TEST(AuditCommit, WaitingRecordsAreWrittenAtOnceAndSyncedByTheFlusherOrTheNextDurableOne) {
  Log l;
  {
    AuditCommitter committer(l.log, std::chrono::hours(1));  // the flusher never gets to it
    committer.commit(record(FsOpKind::Read, "/w/a"), false);
    committer.commit(record(FsOpKind::List, "/w"), false);
    EXPECT_EQ(l.on_disk(), 2u);
    EXPECT_EQ(committer.syncs(), 0u);
    committer.commit(record(FsOpKind::Write, "/w/a"), true);
    EXPECT_EQ(committer.syncs(), 1u);
    committer.flush();  // nothing left to sync
    EXPECT_EQ(committer.syncs(), 1u);
  }
  AuditCommitter quick(l.log, 1ms);
  quick.commit(record(FsOpKind::Stat, "/w/b"), false);
  EXPECT_TRUE(eventually([&] { return quick.syncs() == 1; }));
  EXPECT_EQ(l.on_disk(), 4u);
  EXPECT_EQ(l.in_memory(), 4u);
}

// The log file's check made while the child works: the file's bytes and the chain are those of
// commits without it, and a log replaced before the check gets the record in the new file, as
// an append without the check would.
TEST(AuditCommit, TheCheckAheadChangesNoByte) {
  Log plain, ahead;
  AuditCommitter a(plain.log, std::chrono::hours(1));
  AuditCommitter b(ahead.log, std::chrono::hours(1));
  b.prepare();  // before any record: nothing to check
  for (const auto& [kind, path] : {std::pair{FsOpKind::Read, "/w/a"}, {FsOpKind::Write, "/w/b"}, {FsOpKind::Stat, "/w"}}) {
    FsAuditRecord r = record(kind, path);
    r.ts_secs = 1'700'000'000;
    a.commit(r, kind == FsOpKind::Write);
    b.prepare();
    b.commit(r, kind == FsOpKind::Write);
  }
  const auto bytes = [](Log& l) { return testing::read_file(security::audit_path(layout::DataDir::adopt(l.data.path()))); };
  EXPECT_EQ(bytes(ahead), bytes(plain));
  {
    std::scoped_lock lock(plain.log->mutex, ahead.log->mutex);
    EXPECT_EQ(ahead.log->sink.chain().last_hash(), plain.log->sink.chain().last_hash());
  }

  // The log moved aside and a copy put in its place: the next record goes to the copy.
  const auto path = security::audit_path(layout::DataDir::adopt(ahead.data.path()));
  const std::string before = bytes(ahead);
  std::filesystem::rename(path, path.string() + ".old");
  testing::write_file(path, before);
  b.prepare();
  b.commit(record(FsOpKind::List, "/w"), false);
  EXPECT_EQ(testing::read_file(path.string() + ".old"), before);
  EXPECT_GT(bytes(ahead).size(), before.size());
  EXPECT_EQ(ahead.on_disk(), 4u);
}

// Durable records written while a sync is under way share the next one: five writers, two syncs.
TEST(AuditCommit, DurableRecordsWaitingForOneSyncShareTheNext) {
  Log l;
  AuditCommitter committer(l.log, std::chrono::hours(1));
  committer.commit(record(FsOpKind::CreateDir, "/w"), true);  // the file is made (and synced) first
  std::mutex m;
  std::condition_variable cv;
  bool stalled = false, release = false;
  fsio::ScopedFault fault(fsio::FaultPlan{.point = fsio::FaultPoint::kFsync, .path_contains = "fs_ops.binl",
                                          .stall = [&] {
                                            std::unique_lock lock(m);
                                            stalled = true;
                                            cv.notify_all();
                                            cv.wait(lock, [&] { return release; });
                                          }});
  std::vector<std::thread> writers;
  writers.emplace_back([&] { committer.commit(record(FsOpKind::Write, "/w/0"), true); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stalled; });
  }
  for (int i = 1; i < 5; ++i)
    writers.emplace_back([&, i] { committer.commit(record(FsOpKind::Delete, "/w/" + std::to_string(i)), true); });
  ASSERT_TRUE(eventually([&] { return l.in_memory() == 6; }));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : writers) t.join();
  EXPECT_EQ(committer.syncs(), 3u);
  EXPECT_EQ(l.on_disk(), 6u);
}

// Once stopped (the program's exit), what was left is synced and every later record is synced
// before commit returns.
TEST(AuditCommit, StopSyncsTheRestAndLaterRecordsAtOnce) {
  Log l;
  AuditCommitter committer(l.log, std::chrono::hours(1));
  committer.commit(record(FsOpKind::Read, "/w/a"), false);
  committer.stop();
  EXPECT_EQ(committer.syncs(), 1u);
  committer.commit(record(FsOpKind::Read, "/w/b"), false);
  EXPECT_EQ(committer.syncs(), 2u);
  EXPECT_EQ(l.on_disk(), 2u);
}

}  // namespace
}  // namespace quillmere::executor
