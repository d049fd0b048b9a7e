#include "fsio/path_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
}  // namespace quillmere::fsio
