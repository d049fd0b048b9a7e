// The desktop's trash on disk (the freedesktop layout under $XDG_DATA_HOME/Trash): what the file
// views may move there, what is refused and why, the event, and the start-up migration of the
// program's former private trash.
#include "desktop_integration/os_trash.h"

#include <gtest/gtest.h>

#include <fstream>

#include "program/modules.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_integration {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

// Moves files to the trash through the command table and checks the result on disk, with
// XDG_DATA_HOME pointing into the test's own folder. A moved item leaves its place, appears under
// files, gets a record of the same name under info, and is announced in one event. Other tests
// cover name clashes, links planted in the trash, and paths that must be refused. The migration
// tests use the same fixture to move the items of the former .trash folder, calling the migration
// directly instead of through a command.
class OsTrash : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    program::register_module_commands(table_, "desktop_integration");
    fs::create_directories(data_.data() / "notes");
  }
  fs::path trash() const { return data_.root() / "xdg" / "Trash"; }
  // With the error code, a trash folder that does not exist gives an empty list instead of an
  // exception. The names are sorted because a directory is listed in no fixed order.
  std::vector<std::string> trashed() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trash() / "files", ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  quillmere::testing::TempDataDir data_;
  // Built from data_, so it must be declared after it.
  ScopedEnv xdg_{"XDG_DATA_HOME", (data_.root() / "xdg").string()};
};

TEST_F(OsTrash, AFileGoesToTheTrashWithItsInfoAndTheEventListsIt) {
  // The space and the percent sign test the encoding: the file under files keeps its real name,
  // while the Path line holds "a%20b%25.md".
  const fs::path note = data_.data() / "notes" / "a b%.md";
  write_file(note, "hello");
  const Json moved = ok("file_explorer_move_to_trash", {{"paths", {note.string()}}});
  // The note is gone by now. weakly_canonical resolves the part of the path that exists and
  // appends the missing name, so it still works here.
  const std::string canonical = fs::weakly_canonical(note).string();
  EXPECT_EQ(moved, Json::array({canonical}));
  EXPECT_FALSE(fs::exists(note));
  EXPECT_EQ(read_file(trash() / "files" / "a b%.md"), "hello");
  const std::string info = read_file(trash() / "info" / "a b%.md.trashinfo");
  // rfind with position 0 tests whether the text starts with these words.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  EXPECT_NE(info.find("a%20b%25.md\nDeletionDate="), std::string::npos) << info;
  ASSERT_EQ(handle_->records().size(), 1u);
  EXPECT_EQ(handle_->records()[0].event, "trash-changed");
  EXPECT_EQ(handle_->records()[0].payload.dump(), Json({{"operation", "move"}, {"affected_paths", {canonical}}}).dump());
}

TEST_F(OsTrash, SameNamesNeverCollideInTheTrash) {
  for (int i = 0; i < 3; ++i) {
    write_file(data_.data() / "notes" / "x.tar.gz", std::to_string(i));
    ok("file_explorer_move_to_trash", {{"paths", {(data_.data() / "notes" / "x.tar.gz").string()}}});
  }
  // The number goes before the whole ".tar.gz", not just before ".gz". The first file keeps its
  // name, the second becomes x.2.tar.gz and the third x.3.tar.gz.
  EXPECT_EQ(trashed(), (std::vector<std::string>{"x.2.tar.gz", "x.3.tar.gz", "x.tar.gz"}));
  // The contents count from 0, so the third file holds "2"; nothing earlier was overwritten.
  EXPECT_EQ(read_file(trash() / "files" / "x.3.tar.gz"), "2");
  EXPECT_TRUE(fs::exists(trash() / "info" / "x.2.tar.gz.trashinfo"));
}

TEST_F(OsTrash, ALinkPlantedInTheTrashIsNeverWrittenThrough) {
  fs::create_directories(trash() / "info");
  fs::create_directories(trash() / "files");
  // The trash has to be private to its user, or it would be refused before the links come into
  // play.
  fs::permissions(trash(), fs::perms::owner_all);
  const fs::path outside = data_.root() / "victim";
  write_file(outside, "keep");
  fs::create_symlink(outside, trash() / "info" / "x.trashinfo");
  // The two links block the first two names in different places: "x" is taken under info and "x.2"
  // under files. The item therefore ends up as x.3, with neither link followed.
  fs::create_symlink(data_.root(), trash() / "files" / "x.2");
  write_file(data_.data() / "notes" / "x", "item");
  ok("file_explorer_move_to_trash", {{"paths", {(data_.data() / "notes" / "x").string()}}});
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(read_file(trash() / "files" / "x.3"), "item");
  // x.2 was free under info, so a record left there would describe an item that was never stored
  // under that name.
  EXPECT_FALSE(fs::exists(trash() / "info" / "x.2.trashinfo"));  // its name was given up
  EXPECT_TRUE(fs::exists(trash() / "info" / "x.3.trashinfo"));
  // A trash folder that is a link is not used at all.
  fs::remove_all(trash());
  fs::create_directories(data_.root() / "elsewhere");
  fs::create_symlink(data_.root() / "elsewhere", trash());
  write_file(data_.data() / "notes" / "y", "item");
  EXPECT_NE(error("file_explorer_move_to_trash", {{"paths", {(data_.data() / "notes" / "y").string()}}}).find("not a private folder"),
            std::string::npos);
  // The refused move left nothing behind the link.
  EXPECT_TRUE(fs::is_empty(data_.root() / "elsewhere"));
}

TEST_F(OsTrash, TheProgramsOwnItemsAndOutsidePathsAreRefused) {
  fs::create_directories(data_.data() / "agents");
  write_file(data_.data() / ".v1_migrated", "");
  fs::create_directories(data_.data() / ".trash");
  write_file(data_.data() / ".trash" / "x", "");
  const fs::path outside = data_.root() / "outside.txt";
  write_file(outside, "keep");
  fs::create_symlink(outside, data_.data() / "notes" / "link-out");
  struct Case {
    fs::path path;
    std::string words;
  } cases[] = {
      {data_.data() / "agents", "is a protected internal path"},
      {data_.data() / ".v1_migrated", "is a protected internal path"},
      {data_.data() / ".trash" / "x", "is a protected internal path"},
      {data_.data(), "is a protected internal path"},
      {outside, "is outside QuillmereData and any registered workspace"},
      // The check is made where the link leads.
      {data_.data() / "notes" / "link-out", "is outside QuillmereData and any registered workspace"},
      {data_.data() / "notes" / "missing", "Cannot resolve path"},
  };
  // Each refusal must name its reason: a protected item, a place outside the permitted folders, or
  // a path that cannot be resolved.
  for (const auto& c : cases) {
    EXPECT_NE(error("file_explorer_move_to_trash", {{"paths", {c.path.string()}}}).find(c.words), std::string::npos)
        << c.path;
  }
  EXPECT_EQ(read_file(outside), "keep");
  // An empty list is an error too, not a success with nothing moved.
  EXPECT_EQ(error("file_explorer_move_to_trash", {{"paths", Json::array()}}), "No paths were trashed.");
  // Refused requests send no event, so a listener is not told of a change that did not happen.
  EXPECT_TRUE(handle_->records().empty());
}

TEST_F(OsTrash, AWorkspaceItemMovesButNotItsMarkerNorWhatALinkLeadsOutTo) {
  const fs::path ws = data_.root() / "project";
  fs::create_directories(ws / ".quillmere");
  write_file(ws / ".quillmere" / "workspace.json", "{}");
  write_file(ws / "draft.md", "d");
  const fs::path outside = data_.root() / "elsewhere.txt";
  write_file(outside, "keep");
  fs::create_symlink(outside, ws / "link.txt");
  // This entry registers the project folder as a workspace. Without it, draft.md would be refused
  // as an outside path.
  write_file(data_.data() / "recent_workspaces.json",
             Json({{"version", 1},
                   {"entries", {{{"workspace_id", "w1"}, {"last_known_path", ws.string()}, {"last_accessed", "2027-01-01T00:00:00Z"}}}}})
                 .dump());
  EXPECT_NE(error("file_explorer_move_to_trash", {{"paths", {(ws / ".quillmere" / "workspace.json").string()}}})
                .find("inside a workspace .quillmere/ marker"),
            std::string::npos);
  // The link lies in the workspace, but its target does not, and the target decides.
  EXPECT_NE(error("file_explorer_move_to_trash", {{"paths", {(ws / "link.txt").string()}}}).find("is outside QuillmereData"),
            std::string::npos);
  EXPECT_EQ(ok("file_explorer_move_to_trash", {{"paths", {(ws / "draft.md").string()}}}), Json::array({(ws / "draft.md").string()}));
  EXPECT_TRUE(fs::exists(ws / ".quillmere" / "workspace.json"));
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(trashed(), (std::vector<std::string>{"draft.md"}));
}

// One bad path does not stop the others: the missing one is left out of the answer and the command
// still succeeds.
TEST_F(OsTrash, OneGoodAndOneMissingPathMovesTheGoodOne) {
  write_file(data_.data() / "notes" / "good", "g");
  const Json moved = ok("file_explorer_move_to_trash",
                        {{"paths", {(data_.data() / "notes" / "gone").string(), (data_.data() / "notes" / "good").string()}}});
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(trashed(), (std::vector<std::string>{"good"}));
}

// The paths need not exist, as the rule works on their components. agents and workspaces are
// protected as folders but not what lies below them, while .trash is protected with its contents.
// The same name outside the data directory, /e/agents, is not covered.
TEST(ProtectedPaths, TheRuleByFirstComponent) {
  const fs::path d = "/d";
  struct Case {
    const char* path;
    bool protected_;
  } cases[] = {{"/d", true},           {"/d/agents", true},      {"/d/agents/a1/notes.md", false},
               {"/d/workspaces", true}, {"/d/workspaces/w", false}, {"/d/.trash/x", true},
               {"/d/.v1_migrated", true}, {"/d/notes/x", false},   {"/e/agents", false}};
  for (const auto& c : cases) EXPECT_EQ(is_protected_internal_path(c.path, d), c.protected_) << c.path;
}

class LegacyTrash : public OsTrash {};

// .meta is not an item: it goes with the folder and does not appear in the trash. A folder moves
// as one item with its contents.
TEST_F(LegacyTrash, ItsItemsMoveAndTheFolderGoesWhenOnlyItsMetaIsLeft) {
  const fs::path legacy = data_.data() / ".trash";
  fs::create_directories(legacy / "folder");
  write_file(legacy / "folder" / "in", "1");
  write_file(legacy / "file.txt", "2");
  write_file(legacy / ".meta", "{}");
  ASSERT_TRUE(migrate_legacy_trash_to_os());
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(trashed(), (std::vector<std::string>{"file.txt", "folder"}));
  EXPECT_EQ(read_file(trash() / "files" / "folder" / "in"), "1");
  // A second run finds no folder and still reports success, so the migration can run at every
  // start.
  EXPECT_TRUE(migrate_legacy_trash_to_os());  // nothing left to do
}

TEST_F(LegacyTrash, AnItemThatCannotMoveIsKeptForTheNextStart) {
  const fs::path legacy = data_.data() / ".trash";
  fs::create_directories(legacy);
  write_file(legacy / "a", "1");
  write_file(legacy / "b", "2");
  // A trash that is not a private folder of this user is not used.
  fs::create_directories(trash());
  // Opening the folder to everyone makes the trash unusable for the migration.
  fs::permissions(trash(), fs::perms::all);
  // Items that could not move do not make the migration fail; they stay where they were, contents
  // intact.
  ASSERT_TRUE(migrate_legacy_trash_to_os());
  EXPECT_EQ(read_file(legacy / "a"), "1");
  EXPECT_EQ(read_file(legacy / "b"), "2");
  // With the permissions narrowed again, the next run moves both items and removes the old folder.
  fs::permissions(trash(), fs::perms::owner_all);
  ASSERT_TRUE(migrate_legacy_trash_to_os());
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(trashed(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LegacyTrash, NoLegacyFolderDoesNothing) {
  ASSERT_TRUE(migrate_legacy_trash_to_os());
  // With nothing to move, not even an empty trash folder is created.
  EXPECT_FALSE(fs::exists(trash()));
}

}  // namespace
}  // namespace quillmere::desktop_integration
