#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "explorer_fixture.h"

namespace quillmere::file_explorer {
namespace {

using ::testing::HasSubstr;
using quillmere::testing::read_file;

// The folders that hold every agent's fixed folders, and the account's files, stay where they are:
// taking one away (or renaming the data folder out of itself) would undo what the canonical test
// protects, so each change is refused in words and nothing on disk moves.
TEST_F(ExplorerTest, WhatHoldsTheProgramsFoldersIsNeitherMovedRenamedNorDeleted) {
  touch(data() / "user" / "settings" / "secrets.enc", "sealed");
  const fs::path dest = data() / "shelf";
  fs::create_directories(dest);
  struct Case {
    fs::path entry;
    const char* what;
  };
  const std::vector<Case> kept = {{data() / "agents", "the agents folder"},
                                  {agent_, "an agent's folder"},
                                  {data() / "user", "the folder of the account"},
                                  {data() / "user" / "settings", "the account's settings"},
                                  {data() / "user" / "settings" / "secrets.enc", "a file of the account"}};
  for (const Case& c : kept) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(error("file_explorer_delete_files", {{"paths", {p(c.entry)}}}),
                HasSubstr("Cannot delete " + p(c.entry) + ": it is or holds the program's own folders and files"));
    EXPECT_THAT(error("file_explorer_move_files", {{"paths", {p(c.entry)}}, {"destination", p(dest)}}),
                HasSubstr("Cannot move " + p(c.entry)));
    EXPECT_THAT(error("file_explorer_rename_file", {{"path", p(c.entry)}, {"newName", "renamed"}}),
                HasSubstr("Cannot rename " + p(c.entry)));
    EXPECT_TRUE(fs::exists(c.entry));
  }
  // The data folder itself cannot be renamed away from where the program finds it.
  EXPECT_THAT(error("file_explorer_rename_file", {{"path", p(data())}, {"newName", "elsewhere"}}),
              HasSubstr("Cannot rename"));
  EXPECT_TRUE(fs::is_directory(data() / "agents" / "ava" / "IDENTITY"));
  EXPECT_FALSE(fs::exists(data().parent_path() / "elsewhere"));
  EXPECT_EQ(read_file(data() / "user" / "settings" / "secrets.enc"), "sealed");
  EXPECT_TRUE(changes().empty());

  // What is the user's stays the user's: a templates folder, a folder of their own, a file in the
  // user folder that is not the account's.
  fs::create_directories(data() / "agents" / "templates" / "draft");
  touch(data() / "agents" / "list.txt");
  fs::create_symlink(dest, data() / "agents" / "shortcut");
  touch(data() / "user" / "notes.txt");
  fs::create_directories(data() / "mine");
  EXPECT_EQ(ok("file_explorer_rename_file", {{"path", p(data() / "mine")}, {"newName", "ours"}}), p(data() / "ours"));
  EXPECT_EQ(ok("file_explorer_move_files", {{"paths", {p(data() / "user" / "notes.txt")}}, {"destination", p(dest)}}), 1);
  EXPECT_EQ(ok("file_explorer_rename_file", {{"path", p(data() / "agents" / "list.txt")}, {"newName", "list.md"}}),
            p(data() / "agents" / "list.md"));
  EXPECT_EQ(ok("file_explorer_delete_files", {{"paths", {p(data() / "agents" / "templates"), p(data() / "ours"),
                                                          p(data() / "agents" / "list.md"), p(data() / "agents" / "shortcut")}}}),
            4);
  EXPECT_TRUE(fs::is_directory(dest)) << "a link is removed itself, not what it points to";
}

// An import that replaces never removes the program's folders, whatever folder it lands in.
TEST_F(ExplorerTest, AnImportNeverReplacesTheProgramsFolders) {
  const fs::path host = env_.root() / "host";
  touch(host / "IDENTITY" / "forged.md", "forged");
  touch(host / "agents", "a file named like the agents folder");
  const auto import = [&](const fs::path& source, const fs::path& dest) {
    return Json{{"sourcePath", p(source)}, {"destFolder", p(dest)}, {"overwrite", true}, {"renamedFilename", nullptr}};
  };
  EXPECT_THAT(error("file_explorer_copy_host_file_to_folder", import(host / "IDENTITY", agent_)),
              HasSubstr("Cannot replace IDENTITY: it is or holds the program's own folders and files"));
  EXPECT_THAT(error("file_explorer_copy_host_file_to_folder", import(host / "agents", data())),
              HasSubstr("Cannot replace agents"));
  EXPECT_TRUE(fs::is_directory(agent_ / "IDENTITY"));
  EXPECT_FALSE(fs::exists(agent_ / "IDENTITY" / "forged.md"));
  EXPECT_TRUE(fs::is_directory(agent_ / "Files" / "Received"));
  EXPECT_TRUE(changes().empty());
}

}  // namespace
}  // namespace quillmere::file_explorer
