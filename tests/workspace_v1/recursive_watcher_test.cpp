/*
 * Runs RecursiveWatcher over real temporary folders and checks which events reach its handler and
 * how many folders it holds. Where single events matter, the handler passes them to a shared
 * Collector; the test thread changes files and then blocks until the expected kind and path have
 * arrived. The overflow test instead uses its own handler, which holds up delivery on purpose
 * until the kernel queue has run full. Events come from another thread, so what handler and test
 * share is guarded by a mutex and each wait has a time limit.
 */
#include "workspace_v1/recursive_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "support/temp_dir.h"

namespace quillmere::workspace_v1 {
namespace {
namespace fs = std::filesystem;

using quillmere::testing::TempDir;
using quillmere::testing::write_file;

// Entries are kept for the whole test and not consumed by a wait, so a wait also succeeds on an
// event that arrived before it began.
class Collector {
 public:
  void operator()(const Result<FsEvent>& ev) {
    // An error result is dropped, so tests using this class notice a failed delivery only as an
    // event that does not come.
    if (!ev) return;
    std::lock_guard lock(m_);
    // One event can carry several paths. Each is stored with the event's kind, so a rename
    // reported with both names satisfies a wait for either.
    for (const auto& p : ev->paths) seen_.push_back({ev->kind, p});
    cv_.notify_all();
  }
  bool wait_for(FsEventKind kind, const fs::path& path) {
    std::unique_lock lock(m_);
    // The predicate runs before the first sleep and after each wake-up, with m_ held, so an event
    // delivered early is not missed. After five seconds without a match the result is false.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto& [k, p] : seen_)
        if (k == kind && p == path) return true;
      return false;
    });
  }
  // Answers at once from what has been delivered so far. To show that an event did not come, wait
  // first for something that happened later.
  bool saw(const fs::path& path) {
    std::lock_guard lock(m_);
    for (const auto& e : seen_)
      if (e.second == path) return true;
    return false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<FsEventKind, fs::path>> seen_;
};

TEST(RecursiveWatcher, ReportsCreateModifyRenameAndRemoveBelowTheRoot) {
  TempDir t;
  fs::create_directories(t.path() / "ws" / "old");
  auto c = std::make_shared<Collector>();
  auto w = RecursiveWatcher::create([c](const Result<FsEvent>& e) { (*c)(e); });
  ASSERT_TRUE(w) << w.error();
  ASSERT_TRUE((*w)->watch(t.path() / "ws"));
  const fs::path ws = t.path() / "ws";

  write_file(ws / "old" / "a.txt", "1");
  EXPECT_TRUE(c->wait_for(FsEventKind::Create, ws / "old" / "a.txt"));
  write_file(ws / "old" / "a.txt", "22");
  EXPECT_TRUE(c->wait_for(FsEventKind::Modify, ws / "old" / "a.txt"));

  // A folder tree made in one go: the new folders are watched and their content reported.
  fs::create_directories(ws / "n1" / "n2");
  // This write may come before n2 has a watch of its own, and its create must be reported all the
  // same.
  write_file(ws / "n1" / "n2" / "deep.txt", "x");
  EXPECT_TRUE(c->wait_for(FsEventKind::Create, ws / "n1" / "n2"));
  EXPECT_TRUE(c->wait_for(FsEventKind::Create, ws / "n1" / "n2" / "deep.txt"));

  // A rename arrives as Modify for both the old and the new name, not as Remove and Create.
  fs::rename(ws / "old" / "a.txt", ws / "old" / "b.txt");
  EXPECT_TRUE(c->wait_for(FsEventKind::Modify, ws / "old" / "a.txt"));
  EXPECT_TRUE(c->wait_for(FsEventKind::Modify, ws / "old" / "b.txt"));

  // A renamed folder keeps being watched under its new name.
  fs::rename(ws / "n1", ws / "m1");
  EXPECT_TRUE(c->wait_for(FsEventKind::Modify, ws / "m1"));
  // n2 was not renamed itself, but its events must now carry m1, so the paths held for folders
  // below a renamed one have to change too.
  write_file(ws / "m1" / "n2" / "later.txt", "x");
  EXPECT_TRUE(c->wait_for(FsEventKind::Create, ws / "m1" / "n2" / "later.txt"));

  fs::remove(ws / "old" / "b.txt");
  EXPECT_TRUE(c->wait_for(FsEventKind::Remove, ws / "old" / "b.txt"));
}

TEST(RecursiveWatcher, UnwatchStopsEventsButKeepsNestedRootsWatched) {
  TempDir t;
  const fs::path outer = t.path() / "outer";
  const fs::path inner = outer / "inner";
  fs::create_directories(inner);
  fs::create_directories(outer / "other");
  auto c = std::make_shared<Collector>();
  auto w = RecursiveWatcher::create([c](const Result<FsEvent>& e) { (*c)(e); });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(outer));
  ASSERT_TRUE((*w)->watch(inner));
  // The three folders are outer, inner and other. Inner lies below outer and is a root as well,
  // yet counts once.
  EXPECT_EQ((*w)->watched_folder_count(), 3u);
  ASSERT_TRUE((*w)->unwatch(outer));
  // Only inner is left, because it was also watched in its own right.
  EXPECT_EQ((*w)->watched_folder_count(), 1u);

  write_file(outer / "other" / "x.txt", "x");
  write_file(inner / "y.txt", "y");
  // y.txt was written after x.txt, so waiting for it gives an event for x.txt the chance to arrive
  // before the check that there was none.
  EXPECT_TRUE(c->wait_for(FsEventKind::Create, inner / "y.txt"));
  EXPECT_FALSE(c->saw(outer / "other" / "x.txt"));
  EXPECT_FALSE((*w)->unwatch(outer));
  EXPECT_FALSE((*w)->watch(t.path() / "missing"));
}

TEST(RecursiveWatcher, AfterAnOverflowFoldersMadeMeanwhileAreWatched) {
  // The kernel's queue length; the handler's first read can take at most 64 KiB (about 2,000
  // events) off it before it stalls.
  long queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  // An unreadable file leaves the count at zero and skips the test, as does a queue so long that
  // filling it would take too many files.
  if (queued <= 0 || queued > 65536) GTEST_SKIP() << "inotify queue length " << queued;
  TempDir t;
  const fs::path ws = t.path() / "ws";
  fs::create_directories(ws);
  std::mutex m;
  std::condition_variable cv;
  bool released = false, overflowed = false;
  std::vector<fs::path> created;
  // The handler captures locals by reference. The watcher is declared after them and is therefore
  // destroyed before them.
  auto w = RecursiveWatcher::create([&](const Result<FsEvent>& e) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released; });  // the delivery thread stalls until released
    if (!e) overflowed = true;
    else if (e->kind == FsEventKind::Create) created.insert(created.end(), e->paths.begin(), e->paths.end());
    cv.notify_all();
  });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(ws));
  // More events than the kernel queues while the handler is stalled, and a folder made meanwhile.
  for (long i = 0; i < queued + 4096; ++i) write_file(ws / fmt::format("f{}", i), "");
  fs::create_directories(ws / "late");
  {
    std::unique_lock lock(m);
    released = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return overflowed; }));
  }
  // Written only once the overflow has been reported. The event for the folder itself may have
  // been lost, so this create shows that the folder was found by other means.
  write_file(ws / "late" / "x.txt", "x");
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] {
    return std::find(created.begin(), created.end(), ws / "late" / "x.txt") != created.end();
  }));
}

TEST(RecursiveWatcher, DoesNotFollowLinks) {
  TempDir t;
  fs::create_directories(t.path() / "ws");
  fs::create_directories(t.path() / "outside");
  fs::create_directory_symlink(t.path() / "outside", t.path() / "ws" / "link");
  auto c = std::make_shared<Collector>();
  auto w = RecursiveWatcher::create([c](const Result<FsEvent>& e) { (*c)(e); });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(t.path() / "ws"));
  // Only ws counts; the link inside it adds neither itself nor the folder it points to.
  EXPECT_EQ((*w)->watched_folder_count(), 1u);
}

}  // namespace
}  // namespace quillmere::workspace_v1
