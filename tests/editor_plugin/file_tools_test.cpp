// The file management tools against the confined executor: folders made and reported, deletes
// that act on links and refuse the data directory's structure, renames that never overwrite,
// copies that merge, never follow links and never copy a folder into itself.
#include "session_fixture.h"

#include <fmt/format.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using json = nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::other;

class FileTools : public testing::BoundSession {};

TEST_P(FileTools, CreateDirectoryReportsWhatWasThere) {
  write_file(ws_ / "f.txt", "x");
  fs::create_directories(ws_ / "old");
  EXPECT_EQ(ok("workspace_create_directory", {{"relative_path", "old"}}),
            (json{{"created", false}, {"existed_before", true}, {"is_directory", true}, {"relative_path", "old"}}));
  // The parents a and a/b are made along with c, and the answer still names only the requested
  // path.
  EXPECT_EQ(ok("workspace_create_directory", {{"relative_path", "a/b/c"}}),
            (json{{"created", true}, {"existed_before", false}, {"is_directory", true}, {"relative_path", "a/b/c"}}));
  EXPECT_TRUE(fs::is_directory(ws_ / "a" / "b" / "c"));
  EXPECT_EQ(error("workspace_create_directory", {{"relative_path", "f.txt"}}),
            other("Path exists and is not a directory: f.txt"));
}

TEST_P(FileTools, DeleteRemovesFoldersWholeAndLinksNeverTheirTargets) {
  write_file(ws_ / "tree" / "sub" / "a.txt", "a");
  write_file(ws_ / "kept" / "k.txt", "k");
  // Three kinds of link are needed because they fail differently: deleting through dir_link would
  // empty the folder "kept", deleting through file_link would lose k.txt, and dangling has no
  // target at all.
  fs::create_symlink(ws_ / "kept" / "k.txt", ws_ / "file_link");
  fs::create_directory_symlink(ws_ / "kept", ws_ / "dir_link");
  fs::create_symlink(ws_ / "gone", ws_ / "dangling");

  EXPECT_EQ(ok("workspace_delete_file", {{"relative_path", "tree"}}), (json{{"deleted", true}, {"relative_path", "tree"}}));
  EXPECT_FALSE(fs::exists(ws_ / "tree"));
  for (const char* link : {"file_link", "dir_link"}) {
    ok("workspace_delete_file", {{"relative_path", link}});
    // symlink_status looks at the link itself. A plain exists check follows the link, so it would
    // describe the target and not whether the link is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws_ / link))) << link;
  }
  EXPECT_EQ(read_file(ws_ / "kept" / "k.txt"), "k");
  // A dangling link gets the same answer as a name that is not there.
  for (const char* missing : {"nope.txt", "dangling"}) {
    EXPECT_EQ(error("workspace_delete_file", {{"relative_path", missing}}),
              (json{{"error_type", "NotFound"}, {"path", missing}, {"message", "File not found"}}));
  }
}

// The delete tool never removes the data directory, its structure, an ancestor of it (the
// folder above the workspace, "/"), the home folder or the workspace folder itself, however the
// path is spelled (absolute, ".", through a link in the workspace), nor anything in them: a
// refusal comes before anything inside is removed.
TEST_P(FileTools, DeleteNeverReachesTheDataDirectoryItsAncestorsHomeOrTheRoot) {
  const fs::path data = fs::canonical(dir_.data()), home = fs::canonical(dir_.home());
  write_file(data / "settings" / "keep.json", "{}");
  write_file(home / "keep.txt", "home");
  write_file(base_ / "keep.txt", "above");
  write_file(ws_ / "keep.txt", "ws");
  fs::create_directory_symlink(data, ws_ / "data_link");
  fs::create_directory_symlink(home, ws_ / "home_link");
  // Each place is reached by several spellings, since a check on the text of the path alone would
  // miss some. A link to an ordinary folder may be deleted, as the test above shows, but data_link
  // and home_link are refused because of where they lead.
  const std::string cases[] = {"/",
                               home.string(),
                               data.string(),
                               (data / "settings").string(),
                               base_.string(),
                               ".",
                               "./",
                               ws_.string(),
                               "data_link",
                               "data_link/.",
                               "data_link/settings",
                               "home_link",
                               "home_link/keep.txt"};
  // Gives a marker for a missing file, so a deletion shows up as a plain mismatch naming the path
  // that caused it.
  const auto held = [](const fs::path& file) { return fs::exists(file) ? read_file(file) : "(deleted)"; };
  for (const std::string& path : cases) {
    // Uses call and not error, as the wording may differ between paths; what must hold for each is
    // that it fails and the four files survive.
    plugins::ToolResult r = call("workspace_delete_file", {{"relative_path", path}});
    EXPECT_FALSE(r.success) << path;
    EXPECT_EQ(held(data / "settings" / "keep.json"), "{}") << path;
    EXPECT_EQ(held(home / "keep.txt"), "home") << path;
    EXPECT_EQ(held(base_ / "keep.txt"), "above") << path;
    // An ASSERT, because the links used by later cases live in the workspace; once its content is
    // gone, those cases would prove nothing.
    ASSERT_EQ(held(ws_ / "keep.txt"), "ws") << path << ": " << r.error.value_or("");
  }
  for (const char* root : {".", "./"})
    EXPECT_EQ(error("workspace_delete_file", {{"relative_path", root}}),
              other("Cannot delete the workspace root: " + ws_.string()));
}

TEST_P(FileTools, RenameNeverOverwritesAndMakesTheNewFolders) {
  write_file(ws_ / "a.txt", "A");
  write_file(ws_ / "b.txt", "B");
  EXPECT_EQ(error("workspace_rename_file", {{"relative_path", "a.txt"}, {"new_relative_path", "b.txt"}}),
            other("Target already exists: b.txt"));
  EXPECT_EQ(read_file(ws_ / "b.txt"), "B");
  // Both paths are bad here, and the message is about the new one, so it is checked first. The
  // next two calls show the rest of the order: the old path's form, then whether it exists.
  // "x/../y" would stay inside the workspace, yet any ".." is refused.
  EXPECT_EQ(error("workspace_rename_file", {{"relative_path", "../x"}, {"new_relative_path", "x/../y"}}),
            other("Invalid new path: '..' is not allowed."));
  EXPECT_EQ(error("workspace_rename_file", {{"relative_path", "../x"}, {"new_relative_path", "y"}}),
            other("Invalid path: absolute paths and '..' are not allowed."));
  EXPECT_EQ(error("workspace_rename_file", {{"relative_path", "none"}, {"new_relative_path", "y"}}),
            (json{{"error_type", "NotFound"}, {"path", "none"}, {"message", "File not found"}}));

  // A file moves into new folders at every level (below Landlock ABI 2 as a copy and a removal).
  EXPECT_EQ(ok("workspace_rename_file", {{"relative_path", "a.txt"}, {"new_relative_path", "new/sub/name.txt"}}),
            (json{{"renamed", true}, {"from", "a.txt"}, {"to", "new/sub/name.txt"}}));
  EXPECT_EQ(read_file(ws_ / "new" / "sub" / "name.txt"), "A");
  EXPECT_FALSE(fs::exists(ws_ / "a.txt"));

  // A link is renamed itself; its target stays where it is.
  fs::create_symlink(ws_ / "b.txt", ws_ / "link");
  // Source and target share a folder, so this rename works at every level; moving a link into
  // another folder does not, as the next test's message says.
  ok("workspace_rename_file", {{"relative_path", "link"}, {"new_relative_path", "link2"}});
  EXPECT_TRUE(fs::is_symlink(ws_ / "link2"));
  EXPECT_EQ(read_file(ws_ / "b.txt"), "B");
}

TEST_P(FileTools, AFolderMovesBetweenFoldersWhereTheKernelAllowsIt) {
  write_file(ws_ / "d" / "x.txt", "x");
  fs::create_directories(ws_ / "into");
  plugins::ToolResult r = call("workspace_rename_file", {{"relative_path", "d"}, {"new_relative_path", "into/d"}});
  // The parameter is the Landlock ABI level. Moving an entry into a different folder can be
  // permitted from ABI 2 on; below it the kernel denies such a move. A single file is then copied
  // and removed, but a folder is refused and must stay whole at its old place.
  if (GetParam() >= 2) {
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(read_file(ws_ / "into" / "d" / "x.txt"), "x");
  } else {
    // Must stop here if the call succeeded, since the next line dereferences the error.
    ASSERT_FALSE(r.success);
    EXPECT_NE(r.error->find("cannot move a folder or a link into another folder"), std::string::npos) << *r.error;
    EXPECT_EQ(read_file(ws_ / "d" / "x.txt"), "x");
  }
}

TEST_P(FileTools, CopyReplacesFilesMergesFoldersAndSkipsLinks) {
  write_file(ws_ / "src" / "a.txt", "new a");
  write_file(ws_ / "src" / "deep" / "b.txt", "b");
  write_file(ws_ / "dst" / "a.txt", "old a");
  write_file(ws_ / "dst" / "own.txt", "own");
  write_file(outside_ / "secret.txt", "secret");
  // "leak" would bring outside content into the copy if followed, and "loop" points back at the
  // folder that holds it, so following it would never end.
  fs::create_symlink(outside_ / "secret.txt", ws_ / "src" / "leak");
  fs::create_directory_symlink(ws_ / "src", ws_ / "src" / "loop");

  json r = ok("copy_path", {{"source_path", "src"}, {"destination_path", "dst"}});
  EXPECT_EQ(r["copied"], true);
  EXPECT_EQ(r["is_directory"], true);
  // The names are relative to the copied folder, "leak" and not "src/leak". They are sorted
  // because directory iteration has no fixed order.
  std::vector<std::string> skipped = r["skipped_links"];
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"leak", "loop"}));
  // Merging means that a file present on both sides takes the source's text, while own.txt, which
  // exists only in the destination, stays.
  EXPECT_EQ(read_file(ws_ / "dst" / "a.txt"), "new a");
  EXPECT_EQ(read_file(ws_ / "dst" / "deep" / "b.txt"), "b");
  EXPECT_EQ(read_file(ws_ / "dst" / "own.txt"), "own");
  // Checks the name itself, so a link copied as a link would be caught too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws_ / "dst" / "leak")));

  // The whole object is compared, so a single file's answer has no skipped_links field. The
  // folders one and one/two are made on the way.
  EXPECT_EQ(ok("copy_path", {{"source_path", "src/a.txt"}, {"destination_path", "one/two/c.txt"}}),
            (json{{"copied", true}, {"source", "src/a.txt"}, {"destination", "one/two/c.txt"}, {"is_directory", false}}));
  EXPECT_EQ(read_file(ws_ / "one" / "two" / "c.txt"), "new a");
}

TEST_P(FileTools, CopyRefusesWhatItCannotDoSafely) {
  write_file(ws_ / "src" / "a.txt", "a");
  write_file(outside_ / "secret.txt", "secret");
  fs::create_symlink(outside_ / "secret.txt", ws_ / "leak");
  // The folder itself, a new child and a path two levels down are all refused; a copy into its own
  // tree could keep finding what it has just written.
  for (const char* into : {"src", "src/inner", "src/inner/deeper"}) {
    EXPECT_EQ(error("copy_path", {{"source_path", "src"}, {"destination_path", into}}),
              other(fmt::format("Cannot copy the folder 'src' into itself ('{}'); choose a destination outside it.", into)));
  }
  // The refusal must come before the destination is made, or an empty src/inner would be left
  // behind.
  EXPECT_FALSE(fs::exists(ws_ / "src" / "inner"));
  EXPECT_EQ(error("copy_path", {{"source_path", "missing"}, {"destination_path", "x"}}),
            (json{{"error_type", "NotFound"}, {"path", "missing"}, {"message", "Source not found"}}));
  // A link named as the source itself is an error, while links met inside a copied folder are
  // skipped and listed.
  EXPECT_EQ(error("copy_path", {{"source_path", "leak"}, {"destination_path", "copy.txt"}}),
            other("Path escapes the workspace root."));
  EXPECT_EQ(error("copy_path", {{"source_path", "src"}, {"destination_path", "a/../b"}}),
            other("Invalid path: '..' is not allowed."));
  EXPECT_FALSE(fs::exists(ws_ / "copy.txt"));
}

// Supplies the levels that GetParam returns; the folder move test needs values on both sides of 2
// to reach both of its branches.
QM_BOUND_SESSION_LEVELS(FileTools);

}  // namespace
}  // namespace quillmere::editor_plugin
