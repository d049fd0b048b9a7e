#include "fsio/path_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fsio/file_io.h"
#include "support/temp_dir.h"

namespace quillmere::fsio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A writer of a path waits while another holder has that path (spelled differently), and a
// writer of another path does not.
TEST(PathLock, SerialisesWritersOfOnePathOnly) {
  quillmere::testing::TempDir dir;
  fs::create_directories(dir.path() / "d");
  const fs::path target = dir.path() / "d" / "f.json";
  std::atomic<bool> same_done{false}, other_done{false};
  std::thread same, other;
  {
    PathLock held(dir.path() / "d" / "." / "f.json");
    same = std::thread([&] {
      (void)atomic_replace(target, "from writer");
      same_done = true;
    });
    other = std::thread([&] {
      (void)atomic_replace(dir.path() / "d" / "g.json", "other");
      other_done = true;
    });
    for (int i = 0; i < 200 && !other_done; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(other_done.load());
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(same_done.load());
    // The holder may write the path itself: the lock is recursive.
    ASSERT_TRUE(atomic_replace(target, "from holder"));
  }
  same.join();
  other.join();
  EXPECT_TRUE(same_done.load());
  EXPECT_EQ(quillmere::testing::read_file(target), "from writer");
}

// A pinned path's lock is the path's lock: a holder of either form keeps a writer of the other
// (and of the path spelled differently) waiting, and the writer goes on once it is released.
TEST(PathLock, APinnedPathSharesThePathsLock) {
  quillmere::testing::TempDir dir;
  fs::create_directories(dir.path() / "d");
  const fs::path target = dir.path() / "d" / "log";
  PinnedPath pinned(dir.path() / "d" / "." / "log");
  struct Case {
    const char* held_by;
    std::function<std::unique_ptr<PathLock>()> hold;
    std::function<void()> write;
  } cases[] = {
      {"the pinned lock", [&] { return std::make_unique<PathLock>(pinned); },
       [&] { (void)append(target, "x"); }},
      {"the path's lock", [&] { return std::make_unique<PathLock>(target); },
       [&] { PathLock again(pinned); }},
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false};
    std::thread writer;
    {
      auto held = c.hold();
      writer = std::thread([&] {
        c.write();
        done = true;
      });
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(done.load()) << c.held_by;
    }
    writer.join();
    EXPECT_TRUE(done.load()) << c.held_by;
  }
}

}  // namespace
}  // namespace quillmere::fsio
