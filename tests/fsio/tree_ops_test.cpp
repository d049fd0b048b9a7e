#include "fsio/tree_ops.h"

#include <gtest/gtest.h>

#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::fsio {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

TEST(RemoveTree, RemovesEverythingBelowWithoutFollowingLinks) {
  TempDir t;
  const fs::path outside = t.path() / "outside";
  write_file(outside / "keep.txt", "kept");
  const fs::path tree = t.path() / "tree";
  write_file(tree / "a/b/c.txt", "x");
  write_file(tree / "top.txt", "y");
  fs::create_directory_symlink(outside, tree / "a/link");
  ASSERT_TRUE(remove_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
  EXPECT_TRUE(remove_tree(tree));  // a missing path is success
  // A link given itself is removed, never what it names.
  fs::create_directory_symlink(outside, t.path() / "alias");
  ASSERT_TRUE(remove_tree(t.path() / "alias"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
}

TEST(RemoveTree, AFaultStopsPartWayAndReportsIt) {
  TempDir t;
  const fs::path tree = t.path() / "tree";
  write_file(tree / "one.txt", "1");
  write_file(tree / "two.txt", "2");
  {
    ScopedFault fault(FaultPlan{.point = FaultPoint::kRemove, .skip = 1});
    Status st = remove_tree(tree);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "injected fault: removal failure");
    EXPECT_TRUE(fault.fired());
  }
  // One entry went before the fault, the rest and the folder stayed; a second run finishes.
  EXPECT_TRUE(fs::exists(tree));
  EXPECT_EQ(std::distance(fs::directory_iterator(tree), fs::directory_iterator()), 1);
  ASSERT_TRUE(remove_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
}

TEST(CopyFile, ReplacesTheTargetWholeOrNotAtAll) {
  TempDir t;
  write_file(t.path() / "from.bin", std::string(4096, 'n'));
  write_file(t.path() / "to.bin", "old");
  {
    ScopedFault fault(FaultPlan{.point = FaultPoint::kShortWrite});
    EXPECT_FALSE(fsio::copy_file(t.path() / "from.bin", t.path() / "to.bin"));
  }
  EXPECT_EQ(read_file(t.path() / "to.bin"), "old");
  ASSERT_TRUE(fsio::copy_file(t.path() / "from.bin", t.path() / "to.bin"));
  EXPECT_EQ(read_file(t.path() / "to.bin"), std::string(4096, 'n'));
  EXPECT_FALSE(fsio::copy_file(t.path() / "missing", t.path() / "to.bin"));
  EXPECT_EQ(read_file(t.path() / "to.bin"), std::string(4096, 'n'));
}

TEST(RenameDir, MovesAFolderAndFailsAtItsFaultPoints) {
  TempDir t;
  write_file(t.path() / "a/inner.txt", "i");
  {
    ScopedFault fault(FaultPlan{.point = FaultPoint::kBeforeRename});
    EXPECT_FALSE(rename_dir(t.path() / "a", t.path() / "b"));
  }
  EXPECT_TRUE(fs::exists(t.path() / "a/inner.txt"));
  ASSERT_TRUE(rename_dir(t.path() / "a", t.path() / "b"));
  EXPECT_EQ(read_file(t.path() / "b/inner.txt"), "i");
  // A folder with entries at the target is never replaced.
  write_file(t.path() / "c/other.txt", "o");
  EXPECT_FALSE(rename_dir(t.path() / "b", t.path() / "c"));
  EXPECT_EQ(read_file(t.path() / "b/inner.txt"), "i");
  EXPECT_EQ(read_file(t.path() / "c/other.txt"), "o");
}

TEST(RemoveEmptyFolder, LeavesAFolderWithEntries) {
  TempDir t;
  write_file(t.path() / "full/x", "x");
  fs::create_directories(t.path() / "empty");
  EXPECT_FALSE(remove_empty_folder(t.path() / "full"));
  EXPECT_TRUE(fs::exists(t.path() / "full/x"));
  EXPECT_TRUE(remove_empty_folder(t.path() / "empty"));
  EXPECT_FALSE(fs::exists(t.path() / "empty"));
  EXPECT_TRUE(remove_empty_folder(t.path() / "empty"));
}

}  // namespace
}  // namespace quillmere::fsio
