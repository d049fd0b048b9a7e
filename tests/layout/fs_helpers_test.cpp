/*
 * Exercises the folder helpers on real temporary directories: listing subfolders, copying a tree,
 * and judging whether a path belongs to the fixed layout of the data directory. Links get the
 * closest attention, since each helper treats them differently: one listing leaves them out and
 * the other follows them, the copy skips them in the source and replaces them in the destination,
 * and the layout check resolves them first.
 */
#include "layout/fs_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "layout/canonical_path.h"
#include "support/temp_dir.h"

using namespace quillmere::layout;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;
namespace fs = std::filesystem;

namespace {

TEST(ListDirectoryIds, OnlyRealFoldersSorted) {
  TempDir tmp;
  for (const char* d : {"b", "a", ".x"}) fs::create_directory(tmp.path() / d);
  write_file(tmp.path() / "c", "");
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "link");
  // The hidden folder is listed like the others and sorts first, as a dot comes before letters in
  // byte order. A missing path or a plain file gives an empty list, not an error, so callers can't
  // tell these from an empty folder.
  EXPECT_EQ(list_directory_ids(tmp.path()), (std::vector<std::string>{".x", "a", "b"}));
  EXPECT_TRUE(list_directory_ids(tmp.path() / "missing").empty());
  EXPECT_TRUE(list_directory_ids(tmp.path() / "c").empty());
}

TEST(ListSubfolders, FoldersAndLinksToFolders) {
  TempDir tmp;
  for (const char* d : {"b", "a"}) fs::create_directory(tmp.path() / d);
  write_file(tmp.path() / "c", "");
  fs::create_directory_symlink(tmp.path() / "a", tmp.path() / "link");
  fs::create_symlink(tmp.path() / "c", tmp.path() / "file_link");
  fs::create_symlink(tmp.path() / "gone", tmp.path() / "dangling");
  std::vector<fs::path> found = list_subfolders(tmp.path());
  // The order of this listing is not relied on, so the test sorts before comparing.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{tmp.path() / "a", tmp.path() / "b", tmp.path() / "link"}));
  EXPECT_TRUE(list_subfolders(tmp.path() / "missing").empty());
  EXPECT_TRUE(list_subfolders(tmp.path() / "c").empty());
}

TEST(CopyDirRecursive, MergesIntoExistingAndSkipsLinks) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src", dst = tmp.path() / "dst";
  write_file(src / "a.txt", "new");
  write_file(src / "sub" / "deep" / "b.txt", "b");
  fs::create_directory(src / "empty");
  fs::create_symlink(src / "a.txt", src / "link.txt");
  write_file(dst / "a.txt", "old");
  write_file(dst / "keep.txt", "keep");

  ASSERT_TRUE(copy_dir_recursive(src, dst));
  EXPECT_EQ(read_file(dst / "a.txt"), "new");
  EXPECT_EQ(read_file(dst / "keep.txt"), "keep");
  EXPECT_EQ(read_file(dst / "sub" / "deep" / "b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  // symlink_status looks at the entry itself. A plain exists() would follow a link and could miss
  // one that was copied but dangles.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "link.txt")));
}

// A link already at a target place is replaced, never written through: the copy cannot reach
// files or folders outside the destination.
TEST(CopyDirRecursive, LinksInTheDestinationAreReplacedNotFollowed) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src", dst = tmp.path() / "dst", outside = tmp.path() / "outside";
  write_file(src / "notes.md", "from source");
  write_file(src / "sub" / "inner.md", "inner");
  write_file(outside / "victim.md", "keep me");
  fs::create_directories(dst);
  fs::create_symlink(outside / "victim.md", dst / "notes.md");
  // If the copy went through this link, inner.md would land in the outside folder, which is what
  // the check for it there would catch.
  fs::create_directory_symlink(outside, dst / "sub");

  ASSERT_TRUE(copy_dir_recursive(src, dst));
  EXPECT_EQ(read_file(outside / "victim.md"), "keep me");
  EXPECT_FALSE(fs::exists(outside / "inner.md"));
  // Asking about the path itself would follow a link and also report a regular file, so the
  // entry's own status is needed to show that the link is gone.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dst / "notes.md")));
  EXPECT_EQ(read_file(dst / "notes.md"), "from source");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dst / "sub")));
  EXPECT_EQ(read_file(dst / "sub" / "inner.md"), "inner");
}

TEST(CopyDirRecursive, ReportsFailures) {
  TempDir tmp;
  auto missing = copy_dir_recursive(tmp.path() / "nope", tmp.path() / "dst");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read " + (tmp.path() / "nope").string() + ": "))
      << missing.error();

  write_file(tmp.path() / "file", "x");
  // A folder can't be made below a plain file. The test makes no dst folder as a source, so
  // getting "Failed to create" here depends on the destination being created before the source is
  // read.
  auto blocked = copy_dir_recursive(tmp.path() / "dst", tmp.path() / "file" / "inner");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create ")) << blocked.error();
}

TEST(CanonicalPath, AgentFolderRules) {
  TempDir tmp;
  const fs::path data = tmp.path() / "QuillmereData";
  const fs::path agent = data / "agents" / "ivra";
  fs::create_directories(agent / "References" / "moodboard");
  write_file(agent / ".scratch", "not a folder");
  // Most of these paths don't exist and are judged by name alone. Names must match whole and in
  // case: config passes but configs fails, Chats passes but chats fails. Some places cover all
  // that is listed below them, such as Chats, while Pictures/References/Face is canonical but a
  // picture in it is not. The disk matters for entries like References/moodboard, a real folder
  // here, against notes.txt beside it. Dot-dot steps are worked out first, even through x, which
  // was never made.
  struct Case {
    fs::path path;
    bool canonical;
  } cases[] = {
      {agent / "config.json", true},
      {agent / "Chats" / "x" / "messages.jsonl", true},
      {agent / "Pictures", true},
      {agent / "Pictures" / "References" / "Face", true},
      {agent / "Pictures" / "Misc", true},
      {agent / "Audio" / "VoiceReferences" / "a" / "b.wav", true},
      {agent / "Downloads" / "Generated" / "DeepAgentWizard" / "run" / "x", true},
      {agent / "IDENTITY" / "SOUL.md", true},
      {agent / ".meta" / ".version", true},
      {data / "agents" / "_template" / "IDENTITY" / "a.md", true},
      {agent / "ProfilePicture.png", true},
      {agent / "References" / "moodboard", true},
      {agent / "References", true},
      {data / "config", true},
      {data / "settings" / "x.json", true},
      {data / "system" / "a" / "b", true},
      {data / "internet_settings.json", true},
      {data / "agents" / "x" / ".." / "ivra" / "config.json", true},
      {agent, false},
      {data / "agents", false},
      {agent / "Pictures" / "cat.png", false},
      {agent / "Pictures" / "References" / "Face" / "1.png", false},
      {agent / "Downloads" / "Received" / "report.pdf", false},
      {agent / "Downloads" / "Generated" / "img.png", false},
      {data / "agents" / "_template", false},
      {data / "user", false},
      {agent / "Pictures" / "ProfilePicture.png", false},
      {agent / ".scratch", false},
      {agent / "References" / "notes.txt", false},
      {data / "internet_settings.json" / "x", false},
      {data / "configs", false},
      {agent / "chats", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_canonical_path_with_base(c.path, data), c.canonical) << c.path;

  // A folder that is canonical only while it is a directory.
  fs::remove_all(agent / "References" / "moodboard");
  // The same path was canonical in the table above; only its type on disk has changed.
  write_file(agent / "References" / "moodboard", "file");
  EXPECT_FALSE(is_canonical_path_with_base(agent / "References" / "moodboard", data));
}

TEST(CanonicalPath, LinksAreResolvedBeforeJudging) {
  TempDir tmp;
  const fs::path data = tmp.path() / "QuillmereData";
  fs::create_directories(data / "settings");
  fs::create_directory_symlink(data / "settings", tmp.path() / "alias");
  // By its text, alias lies outside the data directory; it passes only because it resolves to
  // settings.
  EXPECT_TRUE(is_canonical_path_with_base(tmp.path() / "alias", data));
}

TEST(CanonicalPath, FalseWithoutDataDirectory) {
  TempDir tmp;
  quillmere::testing::ScopedEnv env("QUILLMERE_DATA_DIR", std::nullopt);
  quillmere::testing::ScopedEnv home("HOME", tmp.path().string());
  const fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  // HOME and the current directory both lead to tmp, which holds no data directory yet. The same
  // call succeeds once the folder is there, so an earlier failed lookup must not be remembered.
  EXPECT_FALSE(is_canonical_path(tmp.path() / "QuillmereData" / "settings"));
  fs::create_directories(tmp.path() / "QuillmereData" / "settings");
  EXPECT_TRUE(is_canonical_path(tmp.path() / "QuillmereData" / "settings"));
  // The checks above are EXPECTs, so a failure still reaches this line and later tests get their
  // working directory back.
  fs::current_path(old);
}

}  // namespace
