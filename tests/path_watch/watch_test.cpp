// The watch window over a real folder (what is seen, what is not, recursive or not, a file as the
// target, the caller's stop) and the per-folder summary of the changes.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "path_watch/watch.h"
#include "support/temp_dir.h"

namespace quillmere::path_watch {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::write_file;
using std::chrono::milliseconds;

// Gives each test an empty folder and a helper that watches it while changes are made. Events are
// compared by exact path string and kind.
class Watch : public ::testing::Test {
 protected:
  // The path is made canonical because a temporary folder may lie behind a symbolic link, and
  // event paths are compared with it as plain strings.
  Watch() : root_(fs::canonical(tmp_.path())) {}

  // Watches `target` for a short window; `change` runs once the watches are in place.
  std::vector<WatchEvent> watch(const fs::path& target, bool recursive, std::function<void()> change) {
    // Running the changes from on_ready keeps them from happening before the watch exists, where
    // they would go unseen.
    auto events = watch_changes({.target = target, .recursive = recursive, .window = milliseconds(400), .stop = {},
                                 .on_ready = std::move(change)});
    EXPECT_TRUE(events.has_value()) << events.error();
    // After a failure the test goes on with an empty list, as the error has already been recorded.
    return events.value_or(std::vector<WatchEvent>{});
  }

  // Looks for one exact event and lets others stand beside it, since a single write may be
  // reported more than once.
  static bool has(const std::vector<WatchEvent>& events, const fs::path& path, const std::string& kind) {
    return std::find(events.begin(), events.end(), WatchEvent{path.string(), kind}) != events.end();
  }

  quillmere::testing::TempDir tmp_;
  // Must stay below tmp_: members are initialised in the order of declaration, and root_ is
  // computed from tmp_.
  fs::path root_;
};

TEST_F(Watch, ChangesOfEveryKindAreSeenReadsAreNot) {
  // These files exist before the watch starts, so their own creation is not part of the events.
  write_file(root_ / "existing.txt", "old");
  write_file(root_ / "doomed.txt", "x");
  write_file(root_ / "read-me.txt", "x");
  auto events = watch(root_, true, [&] {
    write_file(root_ / "new.txt", "n");
    // Opened for appending so that the existing file is changed in place. The temporary stream
    // closes at the end of the statement, inside the window.
    std::ofstream(root_ / "existing.txt", std::ios::app) << "more";
    fs::remove(root_ / "doomed.txt");
    std::ifstream(root_ / "read-me.txt").get();
  });
  EXPECT_TRUE(has(events, root_ / "new.txt", "create"));
  EXPECT_TRUE(has(events, root_ / "existing.txt", "modify"));
  EXPECT_TRUE(has(events, root_ / "doomed.txt", "remove"));
  // Reading must leave no event of any kind, so only the path is compared.
  for (const WatchEvent& e : events) EXPECT_NE(e.path, (root_ / "read-me.txt").string()) << e.kind;
}

TEST_F(Watch, RecursiveFollowsFoldersMadeDuringTheWindow) {
  fs::create_directories(root_ / "sub");
  auto events = watch(root_, true, [&] {
    write_file(root_ / "sub" / "a.txt", "a");
    fs::create_directories(root_ / "made");
  });
  EXPECT_TRUE(has(events, root_ / "sub" / "a.txt", "create"));
  EXPECT_TRUE(has(events, root_ / "made", "create"));
  // What a new folder holds by the time it is watched counts as created too, so a file made
  // right after its folder is not lost.
  auto later = watch(root_, true, [&] {
    // Two levels and a file are made back to back, which leaves little time to set a watch on the
    // outer folder before the inner entries appear.
    fs::create_directories(root_ / "made2" / "deeper");
    write_file(root_ / "made2" / "deeper" / "inside.txt", "i");
  });
  EXPECT_TRUE(has(later, root_ / "made2", "create"));
  EXPECT_TRUE(has(later, root_ / "made2" / "deeper", "create"));
  EXPECT_TRUE(has(later, root_ / "made2" / "deeper" / "inside.txt", "create"));
}

TEST_F(Watch, NonRecursiveLeavesSubfoldersOut) {
  fs::create_directories(root_ / "sub");
  auto events = watch(root_, false, [&] {
    write_file(root_ / "sub" / "hidden.txt", "h");
    write_file(root_ / "top.txt", "t");
  });
  // Also shows that the watch was working; without it, a watch that saw nothing would pass the
  // check below.
  EXPECT_TRUE(has(events, root_ / "top.txt", "create"));
  // Searches for the file's name and not for "sub", so an event about the subfolder itself is
  // allowed.
  for (const WatchEvent& e : events) EXPECT_EQ(e.path.find("hidden"), std::string::npos) << e.path;
}

TEST_F(Watch, AFileTarget) {
  write_file(root_ / "one.txt", "1");
  auto events = watch(root_ / "one.txt", true, [&] {
    std::ofstream(root_ / "one.txt", std::ios::app) << "2";
    // A change to a neighbour in the same folder must not be reported when the target is a single
    // file.
    write_file(root_ / "other.txt", "o");
  });
  // The loop below would pass on an empty list, so at least one event is required first.
  ASSERT_FALSE(events.empty());
  for (const WatchEvent& e : events) EXPECT_EQ(e.path, (root_ / "one.txt").string());
}

TEST_F(Watch, AMissingTargetFailsAtOnce) {
  // The window is a full minute, so a call that waited it out before reporting the error would
  // show as a very slow test.
  auto events = watch_changes({.target = root_ / "nope", .recursive = true, .window = milliseconds(60000), .stop = {},
                               .on_ready = {}});
  ASSERT_FALSE(events.has_value());
  EXPECT_TRUE(events.error().starts_with("Failed to watch path: No such file or directory")) << events.error();
}

TEST_F(Watch, TheCallersStopEndsALongWindow) {
  std::stop_source stop;
  // Declared after the stop source so that it is destroyed first: the jthread joins while the
  // source its lambda refers to is still alive.
  std::jthread stopper;
  const auto started = std::chrono::steady_clock::now();
  auto events = watch_changes({.target = root_, .recursive = true, .window = std::chrono::hours(1000000),
                               .stop = stop.get_token(), .on_ready = [&] {
                                 // Started from on_ready, so the 100 ms count from the moment the
                                 // watch is in place and the stop arrives during the wait.
                                 stopper = std::jthread([&] {
                                   std::this_thread::sleep_for(milliseconds(100));
                                   stop.request_stop();
                                 });
                               }});
  ASSERT_TRUE(events.has_value());
  // Far below the cap of the window (a minute), whatever the machine's load.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(Coalesce, RowsCountsSamplesAndOrder) {
  Json events = Json::array();
  for (int i = 0; i < 3; ++i) events.push_back({{"path", "src/f" + std::to_string(i)}, {"kind", "create"}});
  // Twelve events over only two paths: repeats are counted each time, and the sample takes the
  // first five as they come, repeats included.
  for (int i = 0; i < 12; ++i) events.push_back({{"path", "docs/d" + std::to_string(i % 2)}, {"kind", "modify"}});
  // Given in the order b, a so that the sorted result cannot be mistaken for the order of arrival.
  events.push_back({{"path", "b/x"}, {"kind", "remove"}});
  events.push_back({{"path", "a/y"}, {"kind", "remove"}});
  events.push_back({{"path", "odd/z"}, {"kind", "access"}});
  events.push_back({{"path", "odd/w"}});                   // no kind: "other"
  events.push_back({{"path", ""}, {"kind", "create"}});     // no path: skipped
  events.push_back({{"path", 7}, {"kind", "create"}});      // not a text: skipped
  events.push_back({{"kind", "create"}});
  events.push_back({{"path", "top"}, {"kind", "create"}});  // no parent: its own folder

  const nlohmann::ordered_json rows = coalesce_events(events);
  // Rows go by the total of the three counts, largest first: 12, 3, then 1 for a, b and top, which
  // are tied and sorted by name. The folder "odd" keeps a row although its two events have kinds
  // that are neither counted nor sampled.
  const Json expected = Json::array({
      {{"dir", "docs"}, {"creates", 0}, {"removes", 0}, {"modifies", 12},
       {"sample", {"docs/d0", "docs/d1", "docs/d0", "docs/d1", "docs/d0"}}},
      {{"dir", "src"}, {"creates", 3}, {"removes", 0}, {"modifies", 0}, {"sample", {"src/f0", "src/f1", "src/f2"}}},
      {{"dir", "a"}, {"creates", 0}, {"removes", 1}, {"modifies", 0}, {"sample", {"a/y"}}},
      {{"dir", "b"}, {"creates", 0}, {"removes", 1}, {"modifies", 0}, {"sample", {"b/x"}}},
      {{"dir", "top"}, {"creates", 1}, {"removes", 0}, {"modifies", 0}, {"sample", {"top"}}},
      {{"dir", "odd"}, {"creates", 0}, {"removes", 0}, {"modifies", 0}, {"sample", Json::array()}},
  });
  // Converting to Json sorts the keys, so this comparison ignores their order; the check on the
  // dumped text covers that.
  EXPECT_EQ(Json(rows), expected);
  // Keys in the written order.
  EXPECT_EQ(rows[0].dump().substr(0, 8), "{\"dir\":\"");
  // Input that is not an array gives an empty list of rows.
  EXPECT_EQ(coalesce_events(Json::object()), nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace quillmere::path_watch
