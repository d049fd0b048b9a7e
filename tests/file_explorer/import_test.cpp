/*
 * Exercises the command that copies a file or folder from the host into an agent's folders,
 * checking the returned name, the files on disk and the fs-changed events. The target is the
 * destination folder plus either the source's name or a new one. An existing target is replaced
 * only when overwrite is set, and a replaced folder is not merged with the old one. Refused
 * imports must leave the disk as it was and send no event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "explorer_fixture.h"

namespace quillmere::file_explorer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using quillmere::testing::read_file;

class ImportTest : public ExplorerTest {
 protected:
  // Builds the command's arguments. Leaving out renamed sends a JSON null, which keeps the
  // source's own name.
  Json import(const fs::path& source, const fs::path& dest, bool overwrite, Json renamed = nullptr) {
    return {{"sourcePath", p(source)}, {"destFolder", p(dest)}, {"overwrite", overwrite}, {"renamedFilename", renamed}};
  }
};

TEST_F(ImportTest, BringsAFileInAndAsksBeforeReplacing) {
  const fs::path host = env_.root() / "host";
  touch(host / "photo.png", "v1");
  const fs::path dest = files() / "in";
  fs::create_directories(dest);

  EXPECT_EQ(ok("file_explorer_copy_host_file_to_folder", import(host / "photo.png", dest, false)), "photo.png");
  EXPECT_EQ(read_file(dest / "photo.png"), "v1");
  // The source changes between the calls, so the content of the copy tells which of them really
  // wrote.
  touch(host / "photo.png", "v2");
  EXPECT_EQ(error("file_explorer_copy_host_file_to_folder", import(host / "photo.png", dest, false)),
            "FILE_EXISTS:photo.png");
  EXPECT_EQ(read_file(dest / "photo.png"), "v1");
  EXPECT_EQ(ok("file_explorer_copy_host_file_to_folder", import(host / "photo.png", dest, true)), "photo.png");
  EXPECT_EQ(read_file(dest / "photo.png"), "v2");
  // The new name avoids the clash with photo.png, so the import succeeds without overwrite. It is
  // used whole, extension included.
  EXPECT_EQ(ok("file_explorer_copy_host_file_to_folder", import(host / "photo.png", dest, false, "report.txt")),
            "report.txt");
  EXPECT_EQ(read_file(dest / "report.txt"), "v2");
  // Four calls succeed or fail here but three events are expected, since the refused import sends
  // none. A replacement is reported as a copy too, and the path is that of the target, not the
  // source.
  EXPECT_THAT(changes(), ElementsAre(Json{{"operation", "copy"}, {"affected_paths", {p(dest / "photo.png")}}},
                                     Json{{"operation", "copy"}, {"affected_paths", {p(dest / "photo.png")}}},
                                     Json{{"operation", "copy"}, {"affected_paths", {p(dest / "report.txt")}}}));
}

// The old album holds a file that the new one lacks. A merge would leave old.jpg in place, so its
// absence shows that the old folder was removed first. Hidden files are copied along with the
// rest.
TEST_F(ImportTest, AFolderReplacesTheOldOneWhole) {
  const fs::path host = env_.root() / "host" / "album";
  touch(host / "a.jpg", "new");
  touch(host / ".hidden", "h");
  const fs::path dest = files() / "in";
  touch(dest / "album" / "old.jpg", "old");
  EXPECT_EQ(ok("file_explorer_copy_host_file_to_folder", import(host, dest, true)), "album");
  EXPECT_FALSE(fs::exists(dest / "album" / "old.jpg"));
  EXPECT_EQ(read_file(dest / "album" / "a.jpg"), "new");
  EXPECT_EQ(read_file(dest / "album" / ".hidden"), "h");
}

TEST_F(ImportTest, RefusalsChangeNothing) {
  const fs::path host = env_.root() / "host";
  touch(host / "f.txt");
  const fs::path dest = files() / "in";
  fs::create_directories(dest);
  // The canonical destination is paired with a source that does not exist, so its error shows that
  // the destination is checked before the source. The cases with a bad name use a valid source and
  // destination, which leaves the name as the only reason to refuse.
  struct Case {
    const char* what;
    Json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty new name", import(host / "f.txt", dest, false, ""), "renamed_filename cannot be empty"},
      {"new name with a slash", import(host / "f.txt", dest, false, "a/b"),
       "renamed_filename must be a basename, not a path"},
      {"new name with a backslash", import(host / "f.txt", dest, false, "a\\b"),
       "renamed_filename must be a basename, not a path"},
      {"new name ..", import(host / "f.txt", dest, false, ".."), "renamed_filename must be a basename, not a path"},
      {"missing source", {{"sourcePath", "/no/such/file"}, {"destFolder", p(dest)}, {"overwrite", false}},
       "Source file does not exist: /no/such/file"},
      {"canonical destination", import(env_.root() / "absent", agent_ / "IDENTITY", false),
       "Cannot copy into a canonical directory"},
      {"destination outside", import(host / "f.txt", outside_, false), "Path escapes QuillmereData directory."},
      {"destination a file", import(host / "f.txt", host / "f.txt", false), "Path escapes QuillmereData directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error("file_explorer_copy_host_file_to_folder", c.args), c.expected);
  }
  // Checked once after all the cases: a single stray copy or event from any of them would show up
  // here.
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_TRUE(changes().empty());
}

// Overwriting the very entry being imported, or a folder that holds it, would remove the user's
// file before it is copied.
TEST_F(ImportTest, NeverReplacesTheSourceOrWhatHoldsIt) {
  const fs::path folder = files() / "mine";
  touch(folder / "sub" / "only-copy.txt", "precious");
  struct Case {
    const char* what;
    Json args;
  };
  // The first target is the source file itself. The second is mine/sub, which holds the source,
  // because the new name sub is added to the folder mine. The third would put mine inside its own
  // subfolder as mine/sub/copy, and it must be refused even though nothing exists there yet.
  for (const Case& c : {Case{"the source itself", import(folder / "sub" / "only-copy.txt", folder / "sub", true)},
                        Case{"a folder holding it", import(folder / "sub" / "only-copy.txt", folder, true, "sub")},
                        Case{"a folder into itself", import(folder, folder / "sub", false, "copy")}}) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(error("file_explorer_copy_host_file_to_folder", c.args),
                ::testing::AnyOf(HasSubstr("it is the file being imported or holds it"),
                                 HasSubstr("Cannot copy a folder into itself")));
    EXPECT_EQ(read_file(folder / "sub" / "only-copy.txt"), "precious");
  }
  // Copying a folder into itself could leave a partial copy behind, so the target must not have
  // been created at all.
  EXPECT_FALSE(fs::exists(folder / "sub" / "copy"));
}

}  // namespace
}  // namespace quillmere::file_explorer
