/*
 * Checks the commands that list, read, write, create, delete and rename entries below the data
 * directory. Each test prepares files on disk, sends a command through the fixture's ok or error
 * helper, and then compares the answer, the disk and the events recorded by the handle. Changes
 * that succeed are announced as "fs-changed" with the operation and the affected paths, while
 * refused ones must leave both the disk and the event list alone. Much of the weight lies on paths
 * that name protected folders or lead out through links.
 */
#include "thimra_editor/file_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"

namespace quillmere::thimra_editor {
namespace {

using quillmere::testing::read_file;
using Json = nlohmann::json;

class FileCommandsTest : public EditorFixture {
 protected:
  // Keeps the order of the listing, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing["entries"]) out.push_back(e["name"].get<std::string>());
    return out;
  }
  // Payloads in the order of the records: index 0 is the first event since the test began, so an
  // added command that emits one shifts the later indexes.
  std::vector<Json> payloads() const {
    std::vector<Json> out;
    for (const auto& r : handle_->records()) out.push_back(r.payload);
    return out;
  }
  // Only the data directory is resolved and rel is appended as text. This works for entries
  // already deleted or renamed, for which fs::canonical would throw.
  std::string canon(const std::string& rel) { return (fs::canonical(data()) / rel).string(); }
};

TEST_F(FileCommandsTest, ListingSortsFoldersFirstAndHidesDotNames) {
  put("proj/alpha.txt", "12345");
  put("proj/Beta.txt", "");
  put("proj/.env", "");
  fs::create_directories(data() / "proj/Beta");
  fs::create_directories(data() / "proj/.git");
  fs::create_directories(data() / "proj/zeta");
  fs::create_symlink(data() / "proj/zeta", data() / "proj/link");
  const Json listing = ok("app_list_directory", {{"relativePath", "proj"}});
  EXPECT_EQ(listing["path"], "proj");
  // Within each group the order ignores case: by byte values "Beta.txt" would come before
  // "alpha.txt". The link points to a folder but sorts among the files.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"Beta", "zeta", "alpha.txt", "Beta.txt", "link"}));
  // Entry 2 is alpha.txt, whose content "12345" has five bytes.
  EXPECT_EQ(listing["entries"][2]["size"], 5);
  // A link to a folder is reported as what it is.
  EXPECT_EQ(listing["entries"][4]["is_dir"], false);
}

TEST_F(FileCommandsTest, ListingHidesReservedNamesOfTheWorkspaceAreas) {
  struct Case {
    std::string folder;
    std::vector<std::string> shown;
  };
  // The same names go into every folder, so a difference in what is shown comes from the folder's
  // place alone.
  const std::vector<std::string> files = {"metadata.json", "ENTITY_PROFILE.md", "user", "notes.md", "sub_organizations"};
  // The areas' top folder home shows everything. From a project or organization folder downwards
  // metadata.json, ENTITY_PROFILE.md and user are hidden; sub_organizations is hidden only
  // directly in an organization's folder and shows again in acme/teams.
  const Case cases[] = {
      {"workspaces/home", {"ENTITY_PROFILE.md", "metadata.json", "notes.md", "sub_organizations", "user"}},
      {"workspaces/home/myproject", {"notes.md", "sub_organizations"}},
      {"workspaces/home/myproject/src", {"notes.md", "sub_organizations"}},
      {"workspaces/organizations/acme", {"notes.md"}},
      {"workspaces/organizations/acme/teams", {"notes.md", "sub_organizations"}},
  };
  // The order of the rows matters: each folder is listed before a later row creates a subfolder in
  // it. With myproject already there, the listing of workspaces/home would hold a sixth name.
  for (const Case& c : cases) {
    for (const auto& f : files) put(c.folder + "/" + f, "");
    EXPECT_EQ(names(ok("app_list_directory", {{"relativePath", c.folder}})), c.shown) << c.folder;
  }
}

TEST_F(FileCommandsTest, ListingOfAMissingPathOrAFileIsEmpty) {
  put("f.txt", "x");
  for (const char* text : {"nowhere", "f.txt"}) {
    const Json listing = ok("app_list_directory", {{"relativePath", text}});
    // The path is echoed even if nothing is there, so an empty listing does not tell a missing
    // folder from an empty one.
    EXPECT_EQ(listing["path"], text);
    EXPECT_TRUE(listing["entries"].empty());
  }
}

TEST_F(FileCommandsTest, ReadGivesTextAndRefusesTheRest) {
  put("a.md", "héllo\n");
  // The byte 0xff cannot occur in UTF-8, so this is not readable as text. The length is given
  // because of the zero byte inside.
  put("blob.enc", std::string("\xff\xfe\x00\x01", 4));
  fs::create_directories(data() / "dir");
  EXPECT_EQ(ok("app_read_text_file", {{"relativePath", "a.md"}}), "héllo\n");
  EXPECT_EQ(error("app_read_text_file", {{"relativePath", "missing.md"}}), "File not found: missing.md");
  EXPECT_EQ(error("app_read_text_file", {{"relativePath", "dir"}}), "Not a file: dir");
  EXPECT_TRUE(error("app_read_text_file", {{"relativePath", "blob.enc"}}).starts_with("Failed to read file: "));
}

TEST_F(FileCommandsTest, WritesCreateMissingFoldersAndAnnounceOnlyTheFile) {
  ok("app_write_text_file", {{"relativePath", "a/b/c.txt"}, {"content", "hi"}});
  EXPECT_EQ(read_file(data() / "a/b/c.txt"), "hi");
  ASSERT_EQ(events(), std::vector<std::string>{"fs-changed"});
  // The path is expected in the form data() gives it, whereas the deletion and rename tests expect
  // the resolved form.
  EXPECT_EQ(payloads()[0], (Json{{"operation", "write"}, {"affected_paths", {(data() / "a/b/c.txt").string()}}}));

  // An overwrite keeps the file's mode (it is written in place).
  ::chmod((data() / "a/b/c.txt").c_str(), 0755);
  ok("app_write_binary_file", {{"relativePath", "a/b/c.txt"}, {"contentBase64", "AAEC"}});
  EXPECT_EQ(read_file(data() / "a/b/c.txt"), std::string("\x00\x01\x02", 3));
  // A file newly created in place of the old one would normally lose the execute bit.
  EXPECT_EQ(fs::status(data() / "a/b/c.txt").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(FileCommandsTest, BadBase64IsReportedBeforeThePath) {
  // The path "../x" is bad as well, so the message shows that the content is decoded first. In
  // "AB==" the B stands for 000001: two bits complete the byte and the remaining 0001 should be
  // zero.
  for (const char* b64 : {"AAE", "AA=C", "AB=="})  // short, misplaced padding, non-zero trailing bits
    EXPECT_TRUE(error("app_write_binary_file", {{"relativePath", "../x"}, {"contentBase64", b64}})
                    .starts_with("Invalid base64: "))
        << b64;
  EXPECT_TRUE(events().empty());
}

TEST_F(FileCommandsTest, CreationRefusesAnExistingEntryAndEmitsNothing) {
  put("f.txt", "keep");
  fs::create_directories(data() / "d");
  // An existing folder is an error for app_create_directory too; it is not treated as already
  // done.
  for (const char* cmd : {"app_create_file", "app_create_directory"}) {
    EXPECT_EQ(error(cmd, {{"relativePath", "f.txt"}}), "Already exists: f.txt");
    EXPECT_EQ(error(cmd, {{"relativePath", "d"}}), "Already exists: d");
  }
  EXPECT_EQ(read_file(data() / "f.txt"), "keep");
  EXPECT_TRUE(events().empty());

  ok("app_create_file", {{"relativePath", "n/e/w.txt"}});
  ok("app_create_directory", {{"relativePath", "x/y"}});
  EXPECT_TRUE(fs::is_regular_file(data() / "n/e/w.txt"));
  EXPECT_TRUE(fs::is_directory(data() / "x/y"));
  // Index 1 is the folder's event: the refused calls above emitted none, and the new file's event
  // is index 0.
  EXPECT_EQ(payloads()[1]["operation"], "create");
}

TEST_F(FileCommandsTest, DeleteRemovesFilesAndFoldersButNotCanonicalOnes) {
  put("tree/a/b.txt", "x");
  put("agents/kim/config.json", "{}");
  ok("app_delete_file", {{"relativePath", "tree"}});
  EXPECT_FALSE(fs::exists(data() / "tree"));
  EXPECT_EQ(payloads()[0], (Json{{"operation", "delete"}, {"affected_paths", {canon("tree")}}}));
  EXPECT_EQ(error("app_delete_file", {{"relativePath", "tree"}}), "File not found: tree");
  EXPECT_EQ(error("app_delete_file", {{"relativePath", "agents/kim/config.json"}}),
            "Cannot delete canonical path: " + canon("agents/kim/config.json"));
  EXPECT_TRUE(fs::exists(data() / "agents/kim/config.json"));
}

// The data directory, what holds it, "/" and the home folder are never written, renamed or
// deleted, however the text names them.
TEST_F(FileCommandsTest, ProtectedFoldersSurviveEveryChange) {
  put("keep.txt", "k");
  quillmere::testing::write_file(env_.home() / "h.txt", "h");
  // The last entry is the data directory with a slash added, which a plain comparison of texts
  // would miss. Each text is tried with four commands.
  const std::vector<std::string> texts = {"", "/", data().string(), data().parent_path().string(),
                                          env_.home().string(), data().string() + "/"};
  for (const auto& text : texts) {
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"app_delete_file", {{"relativePath", text}}},
             {"app_rename_file", {{"relativePath", text}, {"newName", "moved"}}},
             {"app_write_text_file", {{"relativePath", text}, {"content", "x"}}},
             {"app_create_directory", {{"relativePath", text}}}}) {
      EXPECT_TRUE(error(cmd, args).starts_with("Refusing to change a protected folder: ")) << cmd << " " << text;
    }
  }
  // Both folders must still hold their files, which would be lost if a deletion had started before
  // the refusal.
  EXPECT_EQ(read_file(data() / "keep.txt"), "k");
  EXPECT_EQ(read_file(env_.home() / "h.txt"), "h");
  EXPECT_TRUE(events().empty());
}

TEST_F(FileCommandsTest, RenameStaysInItsFolder) {
  put("d/old.txt", "x");
  put("d/taken.txt", "y");
  const std::string exists_old = "A file named 'old.txt' already exists.";
  // The entry's own name counts as taken, so renaming to the same name is an error and not a
  // silent success.
  EXPECT_EQ(error("app_rename_file", {{"relativePath", "d/old.txt"}, {"newName", "old.txt"}}), exists_old);
  EXPECT_EQ(error("app_rename_file", {{"relativePath", "d/old.txt"}, {"newName", "taken.txt"}}),
            "A file named 'taken.txt' already exists.");
  // Joining a folder with an empty name gives the folder itself, which exists.
  EXPECT_EQ(error("app_rename_file", {{"relativePath", "d/old.txt"}, {"newName", ""}}),
            "A file named '' already exists.");
  // "x..y" is no step to a parent folder, yet two dots anywhere in the name are refused, and so is
  // a backslash.
  for (const char* bad : {"sub/x", "a\\b", "x..y"})
    EXPECT_EQ(error("app_rename_file", {{"relativePath", "d/old.txt"}, {"newName", bad}}), "Invalid new name.");
  EXPECT_EQ(error("app_rename_file", {{"relativePath", "d/none"}, {"newName", "x"}}), "File not found: d/none");
  // A dangling link at the new name is an entry too, and is not replaced.
  fs::create_symlink(data() / "gone", data() / "d/dangling");
  // A check that follows links, such as fs::exists, reports a dangling link as missing, and the
  // rename would then replace it.
  EXPECT_EQ(error("app_rename_file", {{"relativePath", "d/old.txt"}, {"newName", "dangling"}}),
            "A file named 'dangling' already exists.");
  EXPECT_TRUE(events().empty());

  ok("app_rename_file", {{"relativePath", "d/old.txt"}, {"newName", "new.txt"}});
  EXPECT_EQ(read_file(data() / "d/new.txt"), "x");
  // The old path comes first and the new one second.
  EXPECT_EQ(payloads()[0], (Json{{"operation", "rename"},
                                 {"affected_paths", {canon("d/old.txt"), canon("d") + "/new.txt"}}}));
}

TEST_F(FileCommandsTest, WritesThroughLinksLeadingOutAreRefused) {
  const fs::path outside = env_.root() / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, data() / "out");
  fs::create_symlink(outside / "planted.txt", data() / "planted");
  // The second path needs folders that do not exist yet, so the link has to be noticed before they
  // are created. The third is a link to a missing file, which a plain write would create outside.
  for (const char* text : {"out/x.txt", "out/new/dir/x.txt", "planted"})
    EXPECT_EQ(error("app_write_text_file", {{"relativePath", text}, {"content", "x"}}), "Path escapes data directory.")
        << text;
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace quillmere::thimra_editor
