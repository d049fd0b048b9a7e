// The watchers over real folders: real file operations, real inotify, bounded waits.
#include "workspace_v1/workspace_watcher.h"

#include <gtest/gtest.h>

#include "workspace_v1/disk_watch.h"
#include "workspace_v1/file_events.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/manual_clock.h"
#include "workspace_v1/recording_handle.h"

namespace quillmere::workspace_v1 {
namespace {

using nlohmann::json;
using quillmere::testing::write_file;
using testing::Instance;
using testing::ManualEmissionClock;
using testing::RecordingHandle;

// Joins a fresh loop to a handle that records what it emits. Nothing is armed until a test calls
// reconcile, so the registry and the folders can be set up first.
class WatcherLoop : public Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    // The guard against repeats outlives a single test, so it is reset lest an earlier emission
    // suppress one expected here.
    reset_emission_guard_for_tests();
    handle = std::make_shared<RecordingHandle>();
    loop = std::make_unique<WorkspaceWatcherLoop>(handle);
  }
  void TearDown() override {
    // The loop goes first, so it is no longer watching when the instance is taken down.
    loop.reset();
    Instance::TearDown();
  }

  // Waits for an event about `abs` of `kind`; gives its payload (null when none came).
  json wait_event(const fs::path& abs, const std::string& kind) {
    // Stays null unless the predicate finds a match, which is how callers recognise a timeout. The
    // payload is copied, so it stays valid after the events are cleared.
    json found;
    handle->wait_for([&](const auto& events) {
      for (const auto& e : events)
        if (e.payload["absolute_path"] == abs.string() && e.payload["kind"] == kind) {
          found = e.payload;
          return true;
        }
      return false;
    });
    return found;
  }
  // Writes a new file and waits for its create: the watcher delivers in order, so every event of
  // what was done before has been handled by then.
  void settle(const fs::path& sentinel) {
    write_file(sentinel, "s");
    // A failed assertion leaves only this helper; the calling test is marked as failed but goes
    // on.
    ASSERT_FALSE(wait_event(sentinel, "create").is_null()) << sentinel;
  }
  // Looks only at what is recorded now. A count of zero or one means something only after a wait
  // for a later event.
  size_t count(const fs::path& abs, const std::string& kind) {
    size_t n = 0;
    for (const auto& e : handle->events())
      if (e.payload["absolute_path"] == abs.string() && e.payload["kind"] == kind) ++n;
    return n;
  }

  // Shared with the loop, so the recorded events can still be read after the loop has been
  // destroyed.
  std::shared_ptr<RecordingHandle> handle;
  std::unique_ptr<WorkspaceWatcherLoop> loop;
};

TEST_F(WatcherLoop, ReportsRealChangesScopedToTheirWorkspace) {
  ManualEmissionClock clock;  // the repeat window moves only when the test says so
  auto ws = create(place("W"));
  loop->reconcile();
  ASSERT_EQ(loop->armed_roots().size(), 1u);
  EXPECT_EQ(loop->armed_roots().begin()->second, ws.workspace_id);

  // The docs folder does not exist yet, so this one call must yield two creates, one for the
  // folder and one for the file in it.
  write_file(place("W/docs/a.md"), "1");
  json created = wait_event(place("W/docs/a.md"), "create");
  ASSERT_FALSE(created.is_null());
  EXPECT_EQ(created["workspace_scope"], ws.workspace_id);
  EXPECT_EQ(created["workspace_root"], place("W").string());
  EXPECT_EQ(created["relative_path"], "docs/a.md");
  EXPECT_EQ(created["is_directory"], false);
  EXPECT_TRUE(created["old_relative_path"].is_null());
  json folder = wait_event(place("W/docs"), "create");
  ASSERT_FALSE(folder.is_null());
  EXPECT_EQ(folder["is_directory"], true);

  // A burst of writes to one file within the repeat window gives one edit. Everything the first
  // write caused has been handled once a later file's event is in, and its window then passes.
  settle(place("W/docs/settled-1"));
  // The first write opened a window for a.md. Going two lengths ahead closes it, or the edit
  // expected next would be suppressed as a repeat.
  clock.advance(2 * kRepeatWindow);
  handle->clear();
  // The clock stands still during these writes, so all five fall into one window: the first edit
  // is emitted and the others are held back.
  for (int i = 0; i < 5; ++i) write_file(place("W/docs/a.md"), std::to_string(i));
  ASSERT_FALSE(wait_event(place("W/docs/a.md"), "edit").is_null());
  // Counting straight after the first edit could miss repeats still on their way; this waits until
  // the whole burst has been handled.
  settle(place("W/docs/settled-2"));
  EXPECT_EQ(count(place("W/docs/a.md"), "edit"), 1u);

  // For a rename the loop reports an edit of the new name.
  fs::rename(place("W/docs/a.md"), place("W/docs/b.md"));
  EXPECT_FALSE(wait_event(place("W/docs/b.md"), "edit").is_null());
  fs::remove(place("W/docs/b.md"));
  EXPECT_FALSE(wait_event(place("W/docs/b.md"), "delete").is_null());
}

TEST_F(WatcherLoop, NestedRootsIgnoreListAndDotFolders) {
  auto outer = create(place("O"));
  auto inner = create(place("O/in"), outer.workspace_id);
  // The ignored name lies above this workspace, not inside it. The root is still armed and
  // counted, but its files are not reported.
  create(place("build/W"));
  loop->reconcile();
  EXPECT_EQ(loop->armed_roots().size(), 3u);

  write_file(place("O/in/x.txt"), "x");
  json ev = wait_event(place("O/in/x.txt"), "create");
  ASSERT_FALSE(ev.is_null());
  // The deepest root that contains a file owns it: the scope is inner and the path is x.txt, not
  // in/x.txt below outer.
  EXPECT_EQ(ev["workspace_scope"], inner.workspace_id);
  EXPECT_EQ(ev["relative_path"], "x.txt");

  write_file(place("O/node_modules/pkg/i.js"), "x");
  write_file(place("build/W/inside.txt"), "x");
  // Written last, so once its event is in, the two ignored writes before it have been handled and
  // their zero counts are meaningful. It also shows that .quillmere is not ignored.
  write_file(place("O/.quillmere/notes.md"), "x");
  json dot = wait_event(place("O/.quillmere/notes.md"), "create");
  ASSERT_FALSE(dot.is_null());
  EXPECT_EQ(dot["workspace_scope"], outer.workspace_id);
  EXPECT_EQ(count(place("O/node_modules/pkg/i.js"), "create"), 0u);
  EXPECT_EQ(count(place("build/W/inside.txt"), "create"), 0u);
}

TEST_F(WatcherLoop, RootsFollowTheRegistry) {
  auto a = create(place("A"));
  auto b = create(place("B"));
  loop->reconcile();
  EXPECT_EQ(loop->armed_roots().size(), 2u);
  // Two ways to lose a root: B is still registered but its folder is gone, while A is removed from
  // the registry.
  fs::rename(place("B"), place("B-away"));
  ASSERT_TRUE(dissolve_workspace(a.workspace_id));
  loop->reconcile();
  EXPECT_TRUE(loop->armed_roots().empty());
  // Made while A is no longer armed. Its absence is checked at the end, after an event from B has
  // come through.
  write_file(place("A/late.txt"), "x");
  fs::rename(place("B-away"), place("B"));
  // B is back under its registered path and is armed again without being registered anew.
  loop->reconcile();
  ASSERT_EQ(loop->armed_roots().size(), 1u);
  EXPECT_EQ(loop->armed_roots().begin()->second, b.workspace_id);
  write_file(place("B/back.txt"), "x");
  EXPECT_FALSE(wait_event(place("B/back.txt"), "create").is_null());
  EXPECT_EQ(count(place("A/late.txt"), "create"), 0u);
}

TEST_F(WatcherLoop, AWorkspaceRegisteredThroughALinkIsWatched) {
  fs::create_directories(place("real"));
  fs::create_directory_symlink(place("real"), place("linked"));
  auto ws = create(place("linked"));
  loop->reconcile();
  ASSERT_EQ(loop->armed_roots().size(), 1u);
  write_file(place("linked/sub/a.txt"), "x");
  // Events carry the path through the link, as registered, although the files lie below real. The
  // payload would otherwise not match the workspace root.
  json ev = wait_event(place("linked/sub/a.txt"), "create");
  ASSERT_FALSE(ev.is_null());
  EXPECT_EQ(ev["workspace_scope"], ws.workspace_id);
  EXPECT_EQ(ev["relative_path"], "sub/a.txt");
}

// The process's loop, as boot starts it and the exit sequence stops it: it reports changes while
// it runs, its stop wakes its thread out of the wait between passes, and it starts afresh later.
TEST_F(WatcherLoop, TheProcessLoopStartsAndStopsWithTheProgram) {
  // Drops the fixture's own loop, so the events recorded below can come only from the process's
  // loop.
  loop.reset();
  create(place("W"));
  for (int round = 0; round < 2; ++round) {
    start_workspace_watcher_loop(handle);
    start_workspace_watcher_loop(handle);  // a second start does nothing
    // The handle is not cleared between rounds, so each round needs its own file name; a create
    // from the first would otherwise satisfy the second.
    fs::path file = place("W/note-" + std::to_string(round) + ".md");
    write_file(file, "x");
    EXPECT_FALSE(wait_event(file, "create").is_null());
    // Timing starts after an event has arrived, so the loop is known to have been running when it
    // is stopped.
    auto begun = std::chrono::steady_clock::now();
    stop_workspace_watcher_loop();
    // Well before the next pass would have begun: the stop did not wait out the interval.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, kWatcherReconcileInterval);
  }
  stop_workspace_watcher_loop();  // stopping what does not run is nothing
}

TEST(IgnoreList, ComponentsAreComparedExactly) {
  EXPECT_TRUE(is_ignored("/home/u/build/W/a.txt"));
  EXPECT_TRUE(is_ignored("/w/.git/HEAD"));
  // Case counts and only whole names match, so neither Build nor builds is taken for build.
  EXPECT_FALSE(is_ignored("/w/Build/a.txt"));
  EXPECT_FALSE(is_ignored("/w/builds/a.txt"));
}

TEST(DiskWatchTest, ReportsWhatARunCreatedAndRemovedBelowWritableRoots) {
  quillmere::testing::TempDir t;
  const fs::path rw = t.path() / "rw", ro = t.path() / "ro";
  fs::create_directories(rw);
  fs::create_directories(ro);
  write_file(t.path() / "file.txt", "x");
  // Of the three only rw becomes a root: ro is not writable and file.txt is not a folder.
  auto watch = DiskWatch::arm({{rw, true}, {ro, false}, {t.path() / "file.txt", true}});
  ASSERT_EQ(watch.roots(), std::vector<fs::path>{rw});

  // Made, removed and made again: the repeated create is merged, which leaves one create and one
  // delete for out.txt.
  write_file(rw / "out.txt", "1");
  fs::remove(rw / "out.txt");
  write_file(rw / "out.txt", "2");
  write_file(rw / "dir" / "made.txt", "x");
  // Neither this nor the hidden file below may appear in the result.
  write_file(rw / ".git" / "objects" / "x", "x");
  write_file(rw / ".hidden", "x");
  write_file(ro / "ignored.txt", "x");
  write_file(rw / "old.txt", "x");
  // Payloads come sorted by path, not in the order of the writes, and for one path the create
  // precedes the delete. The folder dir is listed although it was made only as a parent.
  auto payloads = watch.drain(std::string("scope-1"));
  std::vector<std::string> seen;
  for (const auto& p : payloads) seen.push_back(std::string(kind_json(p.kind)) + " " + p.relative_path);
  EXPECT_EQ(seen, (std::vector<std::string>{"create dir", "create dir/made.txt", "create old.txt", "create out.txt",
                                            "delete out.txt"}));
  ASSERT_FALSE(payloads.empty());
  EXPECT_TRUE(payloads[0].is_directory);
  EXPECT_EQ(payloads[0].workspace_scope, "scope-1");
  EXPECT_EQ(payloads[0].workspace_root, rw.string());
}

TEST(DiskWatchTest, AWritableFolderReachedThroughALinkIsWatched) {
  quillmere::testing::TempDir t;
  fs::create_directories(t.path() / "real");
  fs::create_directory_symlink(t.path() / "real", t.path() / "link");
  auto watch = DiskWatch::arm({{t.path() / "link", true}});
  ASSERT_EQ(watch.roots(), std::vector<fs::path>{t.path() / "link"});
  write_file(t.path() / "link" / "made.txt", "x");
  auto payloads = watch.drain(std::nullopt);
  ASSERT_EQ(payloads.size(), 1u);
  // The path keeps the link as it was passed to arm and is not replaced by the one below real.
  EXPECT_EQ(payloads[0].absolute_path, (t.path() / "link" / "made.txt").string());
  EXPECT_EQ(payloads[0].relative_path, "made.txt");
}

TEST(DiskWatchTest, RenamesYieldNothingAndEventsDeriveByOwningRoot) {
  quillmere::testing::TempDir t;
  const fs::path root = t.path() / "r";
  // Written before the watch is armed, so it is not itself reported.
  write_file(root / "a.txt", "x");
  auto watch = DiskWatch::arm({{root, true}});
  fs::rename(root / "a.txt", root / "b.txt");
  EXPECT_TRUE(watch.drain(std::nullopt).empty());

  const std::vector<fs::path> roots = {"/w", "/w/inner"};
  // Four events give two payloads: the second removal of /w/inner/x is merged and /elsewhere/y
  // lies below no root. The rest is sorted by path, so /w comes first although it was passed
  // second.
  auto p = derive_from_disk_events({{"/w/inner/x", DiskEventKind::Removed}, {"/w", DiskEventKind::Removed},
                                    {"/elsewhere/y", DiskEventKind::Created}, {"/w/inner/x", DiskEventKind::Removed}},
                                   roots, std::nullopt);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].absolute_path, "/w");
  // A root that is itself the subject has an empty relative path.
  EXPECT_EQ(p[0].relative_path, "");
  // Both roots contain this path, and the deeper one is chosen, so the relative path is x and not
  // inner/x.
  EXPECT_EQ(p[1].workspace_root, "/w/inner");
  EXPECT_EQ(p[1].relative_path, "x");
  EXPECT_FALSE(p[1].is_directory);
}

}  // namespace
}  // namespace quillmere::workspace_v1
