// The file operations against the confined executor, called directly: what the tools rely on
// of each answer, and the path each error names.
#include "session_fixture.h"

#include <algorithm>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;

class SandboxOps : public testing::BoundSession {};

TEST_P(SandboxOps, AnswersCarryTheirPayloads) {
  SandboxContext ctx = context();
  EXPECT_EQ(sandbox::stat(ctx, ws_ / "missing").value(), sandbox::SandboxStat{});
  ASSERT_TRUE(sandbox::write(ctx, ws_ / "a.txt", "12345"));
  EXPECT_EQ(sandbox::stat(ctx, ws_ / "a.txt").value(), (sandbox::SandboxStat{true, false, true, 5}));
  EXPECT_EQ(sandbox::read(ctx, ws_ / "a.txt").value(), "12345");
  EXPECT_EQ(sandbox::create_dir(ctx, ws_ / "d" / "e").value(), true);
  EXPECT_EQ(sandbox::create_dir(ctx, ws_ / "d" / "e").value(), false);
  // Within one folder: a move between folders is refused by the kernel at Landlock level 1.
  auto moved = sandbox::rename(ctx, ws_ / "a.txt", ws_ / "b.txt");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_file(ws_ / "b.txt"), "12345");
  auto listed = sandbox::list(ctx, ws_);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  ASSERT_TRUE(sandbox::remove(ctx, ws_ / "d"));
  EXPECT_FALSE(fs::exists(ws_ / "d"));
}

TEST_P(SandboxOps, ErrorsNameThePrimaryPath) {
  SandboxContext ctx = context();
  write_file(outside_ / "secret.txt", "secret");
  const std::string outside = (outside_ / "secret.txt").string();
  EXPECT_TRUE(sandbox::read(ctx, outside).error().starts_with("Access denied (AppScope): '" + outside + "'"));
  // A rename names its source, a find its root.
  const std::string missing = (ws_ / "missing").string();
  auto renamed = sandbox::rename(ctx, outside, ws_ / "x");
  EXPECT_TRUE(renamed.error().starts_with("Access denied (AppScope): '" + outside + "'")) << renamed.error();
  auto found = sandbox::find(ctx, outside_, "", "any", std::nullopt, 5);
  EXPECT_TRUE(found.error().starts_with("Access denied (AppScope): '" + outside_.string() + "'")) << found.error();
  // An operating-system error passes as the executor's text.
  auto read = sandbox::read(ctx, missing);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("os error 2"), std::string::npos) << read.error();
}

// An exclusive create makes a file only where no entry of that name exists, never replacing
// one (a link is an entry, also a dangling one), and leaves no temporary file behind.
TEST_P(SandboxOps, ExclusiveCreateNeverReplacesAnEntry) {
  SandboxContext ctx = context();
  write_file(ws_ / "file.txt", "keep");
  fs::create_directories(ws_ / "dir");
  fs::create_symlink("gone.txt", ws_ / "dangling");
  fs::create_symlink("file.txt", ws_ / "alias");
  for (const char* taken : {"file.txt", "dir", "dangling", "alias"}) {
    auto made = sandbox::create_new(ctx, ws_ / taken, "new");
    ASSERT_TRUE(made) << taken << ": " << made.error();
    EXPECT_FALSE(*made) << taken;
  }
  EXPECT_EQ(read_file(ws_ / "file.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(ws_ / "dangling"));
  EXPECT_FALSE(fs::exists(ws_ / "gone.txt"));

  auto fresh = sandbox::create_new(ctx, ws_ / "fresh.txt", std::string("a\0b", 3));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(*fresh);
  EXPECT_EQ(read_file(ws_ / "fresh.txt"), std::string("a\0b", 3));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ws_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "dangling", "dir", "file.txt", "fresh.txt"}));

  auto no_folder = sandbox::create_new(ctx, ws_ / "missing" / "x.txt", "");
  ASSERT_FALSE(no_folder);
  EXPECT_NE(no_folder.error().find("os error 2"), std::string::npos) << no_folder.error();
  auto outside = sandbox::create_new(ctx, outside_ / "x.txt", "");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("Access denied (AppScope)")) << outside.error();
  EXPECT_FALSE(fs::exists(outside_ / "x.txt"));
}

// A granted folder is not an entry the session may remove (its own folder is outside the
// grant): the delete is refused before anything in it is touched.
TEST_P(SandboxOps, DeletingTheGrantedFolderItselfRemovesNothing) {
  SandboxContext ctx = context();
  write_file(ws_ / "sub" / "keep.txt", "keep");
  for (const fs::path& spelled : {ws_, ws_ / ".", fs::path(ws_.string() + "/")}) {
    auto removed = sandbox::remove(ctx, spelled);
    ASSERT_FALSE(removed) << spelled;
    EXPECT_TRUE(removed.error().starts_with("Access denied (AppScope)")) << removed.error();
    EXPECT_EQ(read_file(ws_ / "sub" / "keep.txt"), "keep") << spelled;
  }
  ASSERT_TRUE(sandbox::remove(ctx, ws_ / "sub"));
  EXPECT_FALSE(fs::exists(ws_ / "sub"));
}

QM_BOUND_SESSION_LEVELS(SandboxOps);

}  // namespace
}  // namespace quillmere::editor_plugin
