/*
 * Runs the copy, move, rename and delete commands on real files and checks three things together:
 * the answer, the state of the disk and the change announcements. Copy, move and delete answer
 * with the number of requested items, rename with the new path, and a refusal with its message.
 * The list from changes() grows throughout a test, so the final counts depend on which earlier
 * requests succeeded. Several tests also use links, since copying follows them while deleting must
 * not.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "explorer_fixture.h"

namespace quillmere::file_explorer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using quillmere::testing::read_file;

// Builds the expected announcement. The meaning of the paths depends on the operation: copy lists
// only the targets, delete only the removed entries, and move and rename list each old path
// followed by its new one.
nlohmann::json change(const std::string& op, std::vector<std::string> paths) {
  return {{"operation", op}, {"affected_paths", paths}};
}

TEST_F(ExplorerTest, CopyTakesFilesAndWholeTreesAndAnnouncesTheTargets) {
  const fs::path work = files() / "work";
  touch(work / "a.txt", "alpha");
  ::chmod((work / "a.txt").c_str(), 0750);
  touch(work / "tree" / ".hidden", "h");
  touch(work / "tree" / "sub" / "deep.txt", "deep");
  // The link is relative and is resolved from its own folder, tree, not from the test's working
  // directory.
  fs::create_symlink("sub/deep.txt", work / "tree" / "via-link");
  const fs::path dest = files() / "dest";
  fs::create_directories(dest);

  // The answer counts the requested items, not the files copied, so the whole tree adds just one
  // to the total of 2.
  EXPECT_EQ(ok("file_explorer_copy_files", {{"paths", {p(work / "a.txt"), p(work / "tree")}}, {"destination", p(dest)}}),
            2);
  EXPECT_EQ(read_file(dest / "a.txt"), "alpha");
  // The mode travels with the file. The mask keeps the nine read, write and execute bits, so other
  // mode bits cannot disturb the comparison.
  EXPECT_EQ(fs::status(dest / "a.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0750));
  EXPECT_EQ(read_file(dest / "tree" / ".hidden"), "h");
  EXPECT_EQ(read_file(dest / "tree" / "sub" / "deep.txt"), "deep");
  // A link is copied as what it points to.
  EXPECT_FALSE(fs::is_symlink(dest / "tree" / "via-link"));
  EXPECT_EQ(read_file(dest / "tree" / "via-link"), "deep");
  // One request makes one announcement, which names the top of the copied tree and not the files
  // within it.
  EXPECT_THAT(changes(), ElementsAre(change("copy", {p(dest / "a.txt"), p(dest / "tree")})));

  // Copying a canonical folder out is allowed; copying anything into one is not.
  EXPECT_EQ(ok("file_explorer_copy_files", {{"paths", {p(agent_ / "PERMISSIONS")}}, {"destination", p(dest)}}), 1);
  // The source lies outside the data folder and would be refused as well, so this message shows
  // that the destination is judged before any source.
  EXPECT_EQ(error("file_explorer_copy_files", {{"paths", {p(outside_)}}, {"destination", p(agent_ / "IDENTITY")}}),
            "Cannot copy into a canonical directory");
  EXPECT_EQ(error("file_explorer_copy_files", {{"paths", Json::array()}, {"destination", p(work / "a.txt")}}),
            "Destination must be a directory.");
  // An empty request is a success that announces nothing; only the two copies that did something
  // are counted below.
  EXPECT_EQ(ok("file_explorer_copy_files", {{"paths", Json::array()}, {"destination", p(dest)}}), 0);
  EXPECT_EQ(changes().size(), 2u);
}

TEST_F(ExplorerTest, CopyNeverReplacesAndNeverWritesThroughALink) {
  const fs::path work = files() / "work";
  touch(work / "a.txt", "alpha");
  // Source and target are the same file here. The refusal has to come before the target is opened
  // for writing, or the contents would be lost, hence the read afterwards.
  EXPECT_EQ(error("file_explorer_copy_files", {{"paths", {p(work / "a.txt")}}, {"destination", p(work)}}),
            "Target already exists: " + p(work / "a.txt"));
  EXPECT_EQ(read_file(work / "a.txt"), "alpha");
  // A dangling link planted at the target name is an existing entry, not a way out.
  const fs::path dest = files() / "dest";
  fs::create_directories(dest);
  // fs::exists follows links and answers false for a dangling one, so a check built on it would go
  // on and create planted.txt outside. The test for an existing target has to look at the entry
  // itself.
  fs::create_symlink(outside_ / "planted.txt", dest / "a.txt");
  EXPECT_THAT(error("file_explorer_copy_files", {{"paths", {p(work / "a.txt")}}, {"destination", p(dest)}}),
              StartsWith("Target already exists: "));
  EXPECT_FALSE(fs::exists(outside_ / "planted.txt"));
}

TEST_F(ExplorerTest, AFolderIsNeverCopiedIntoItself) {
  const fs::path tree = files() / "tree";
  touch(tree / "sub" / "f.txt");
  // The targets would be tree/tree and tree/sub/tree. Both lie inside the source, so a copy that
  // walks the tree would keep meeting its own output.
  for (const fs::path& dest : {tree, tree / "sub"}) {
    SCOPED_TRACE(dest.string());
    EXPECT_THAT(error("file_explorer_copy_files", {{"paths", {p(tree)}}, {"destination", p(dest)}}),
                HasSubstr("Cannot copy a folder into itself"));
  }
  EXPECT_FALSE(fs::exists(tree / "tree"));
  EXPECT_FALSE(fs::exists(tree / "sub" / "tree"));

  // A link inside the tree back to its own ancestor.
  const fs::path looped = files() / "looped";
  touch(looped / "inner" / "f.txt");
  // Copying follows links, so this one leads back to the top of the source and would nest without
  // end unless the walk notices it.
  fs::create_symlink(looped, looped / "inner" / "back");
  const fs::path dest = files() / "dest";
  fs::create_directories(dest);
  EXPECT_THAT(error("file_explorer_copy_files", {{"paths", {p(looped)}}, {"destination", p(dest)}}),
              HasSubstr("Cannot copy a folder into itself"));
  // Only a second level below the link is ruled out; whether a partial dest/looped remains after
  // the refusal is left open.
  EXPECT_FALSE(fs::exists(dest / "looped" / "inner" / "back" / "inner"));
}

// The first failure ends a request; the items done before it are still announced.
TEST_F(ExplorerTest, APartlyFailedRequestAnnouncesWhatItDid) {
  const fs::path work = files() / "work";
  touch(work / "one.txt", "1");
  touch(work / "two.txt", "2");
  const fs::path dest = files() / "dest";
  fs::create_directories(dest);
  const fs::path other = files() / "other";
  touch(other / "two.txt", "already");

  // The first item is copied before the second is refused. The move below relies on the
  // dest/one.txt left by this request.
  EXPECT_EQ(error("file_explorer_copy_files", {{"paths", {p(work / "one.txt"), p(outside_)}}, {"destination", p(dest)}}),
            "Path escapes QuillmereData directory.");
  EXPECT_EQ(error("file_explorer_move_files",
                  {{"paths", {p(dest / "one.txt"), p(work / "two.txt")}}, {"destination", p(other)}}),
            "Target already exists: " + p(other / "two.txt"));
  EXPECT_EQ(error("file_explorer_delete_files", {{"paths", {p(work / "one.txt"), p(agent_ / "IDENTITY")}}}),
            "Cannot delete canonical path: " + p(agent_ / "IDENTITY"));
  // Each announcement holds just the item finished before the failure: one.txt was copied, then
  // moved to other, and its original deleted. The refused items appear nowhere.
  EXPECT_THAT(changes(), ElementsAre(change("copy", {p(dest / "one.txt")}),
                                     change("move", {p(dest / "one.txt"), p(other / "one.txt")}),
                                     change("delete", {p(work / "one.txt")})));
  EXPECT_FALSE(fs::exists(work / "one.txt"));
  EXPECT_TRUE(fs::exists(other / "one.txt"));
  EXPECT_EQ(read_file(other / "two.txt"), "already");
  EXPECT_EQ(read_file(work / "two.txt"), "2");
}

TEST_F(ExplorerTest, MoveRenamesIntoTheDestinationAndKeepsCanonicalEntries) {
  const fs::path work = files() / "work";
  touch(work / "a.txt", "alpha");
  touch(work / "tree" / "f.txt");
  const fs::path dest = files() / "dest";
  fs::create_directories(dest);
  EXPECT_EQ(ok("file_explorer_move_files", {{"paths", {p(work / "a.txt"), p(work / "tree")}}, {"destination", p(dest)}}),
            2);
  EXPECT_EQ(read_file(dest / "a.txt"), "alpha");
  EXPECT_TRUE(fs::exists(dest / "tree" / "f.txt"));
  EXPECT_FALSE(fs::exists(work / "a.txt"));
  // Old and new paths alternate in the order of the request, so a listener can read the list in
  // pairs.
  EXPECT_THAT(changes(), ElementsAre(change("move", {p(work / "a.txt"), p(dest / "a.txt"), p(work / "tree"),
                                                     p(dest / "tree")})));

  EXPECT_EQ(error("file_explorer_move_files", {{"paths", {p(files() / "Received")}}, {"destination", p(dest)}}),
            "Cannot move canonical path: " + p(files() / "Received"));
  // files() is itself a fixed folder and takes nothing directly, while dest, an ordinary folder
  // inside it, accepted both items above.
  EXPECT_EQ(error("file_explorer_move_files", {{"paths", {p(dest / "a.txt")}}, {"destination", p(files())}}),
            "Cannot move into a canonical directory");
  // The target would be dest/tree/tree, and a folder cannot be moved beneath itself. Only the
  // start of the message is fixed.
  EXPECT_THAT(error("file_explorer_move_files", {{"paths", {p(dest / "tree")}}, {"destination", p(dest / "tree")}}),
              StartsWith("Cannot move: "));
  EXPECT_TRUE(fs::is_directory(files() / "Received"));
}

TEST_F(ExplorerTest, RenameTakesOnePlainNameBesideTheEntry) {
  const fs::path work = files() / "work";
  touch(work / "a.txt", "alpha");
  touch(work / "b.txt", "beta");
  EXPECT_EQ(ok("file_explorer_rename_file", {{"path", p(work / "a.txt")}, {"newName", "c.txt"}}), p(work / "c.txt"));
  EXPECT_EQ(read_file(work / "c.txt"), "alpha");
  EXPECT_THAT(changes(), ElementsAre(change("rename", {p(work / "a.txt"), p(work / "c.txt")})));

  // The new name must be a single plain component. A backslash is an ordinary character in a Linux
  // file name, yet it is refused too.
  for (const char* bad : {"", "x/y", "..", ".", "a\\b", "../../outside"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(error("file_explorer_rename_file", {{"path", p(work / "c.txt")}, {"newName", bad}}),
                StartsWith("Invalid new name"));
  }
  // A POSIX rename silently replaces an existing file, so the target has to be checked first;
  // otherwise b.txt would now hold "alpha".
  EXPECT_EQ(error("file_explorer_rename_file", {{"path", p(work / "c.txt")}, {"newName", "b.txt"}}),
            "Target already exists: " + p(work / "b.txt"));
  EXPECT_EQ(read_file(work / "b.txt"), "beta");
  EXPECT_EQ(error("file_explorer_rename_file", {{"path", p(agent_ / "IDENTITY")}, {"newName", "X"}}),
            "Cannot rename canonical path");
  // Only the first rename succeeded; none of the refusals since then has added an announcement.
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(ExplorerTest, DeleteRemovesTheEntryItselfAndNeverWhatALinkPointsTo) {
  const fs::path work = files() / "work";
  touch(work / "tree" / "f.txt");
  touch(work / "kept" / "precious.txt", "precious");
  fs::create_symlink(work / "kept", work / "link-to-folder");
  fs::create_symlink(outside_, work / "link-outside");
  // A dangling link does not "exist" to a check that follows links, yet it is an entry the user
  // can see and must be able to delete.
  fs::create_symlink(work / "nowhere", work / "dangling");
  EXPECT_EQ(ok("file_explorer_delete_files", {{"paths", {p(work / "tree"), p(work / "link-to-folder"),
                                                         p(work / "link-outside"), p(work / "dangling")}}}),
            4);
  EXPECT_FALSE(fs::exists(work / "tree"));
  // is_symlink looks at the entry itself. fs::exists would answer false for the dangling link even
  // if it were still there.
  for (const char* link : {"link-to-folder", "link-outside", "dangling"}) {
    EXPECT_FALSE(fs::is_symlink(work / link)) << link;
  }
  EXPECT_EQ(read_file(work / "kept" / "precious.txt"), "precious");
  EXPECT_EQ(read_file(outside_ / "keep.txt"), "outside");
  EXPECT_THAT(changes(), ElementsAre(change("delete", {p(work / "tree"), p(work / "link-to-folder"),
                                                       p(work / "link-outside"), p(work / "dangling")})));

  for (const fs::path& fixed : {agent_ / "IDENTITY", files() / "Received", files(), data() / "settings"}) {
    // Makes sure each folder is present, since data() / "settings" may not be, so that the refusal
    // is about the fixed path and not about a missing one.
    fs::create_directories(fixed);
    EXPECT_EQ(error("file_explorer_delete_files", {{"paths", {p(fixed)}}}), "Cannot delete canonical path: " + p(fixed));
    EXPECT_TRUE(fs::is_directory(fixed));
  }
  // Deleting a missing entry is an error, whereas listing one gives an empty answer.
  EXPECT_THAT(error("file_explorer_delete_files", {{"paths", {p(work / "missing")}}}), StartsWith("Cannot stat: "));
  // Delete refuses the data folder itself with the message used for outside paths, although
  // verify_under_quillmere accepts that path.
  EXPECT_EQ(error("file_explorer_delete_files", {{"paths", {p(data())}}}), "Path escapes QuillmereData directory.");
  EXPECT_EQ(ok("file_explorer_delete_files", {{"paths", Json::array()}}), 0);
  EXPECT_EQ(changes().size(), 1u);
}

}  // namespace
}  // namespace quillmere::file_explorer
