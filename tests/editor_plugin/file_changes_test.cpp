// What the workspace is told after a successful editor tool call: one change per tool by its
// rule, the files and folders the call made first, nothing for a tool that changes no entry.
#include <gtest/gtest.h>

#include "editor_plugin/plugin.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using json = nlohmann::json;
using workspace_v1::WorkspaceFileChangeKind;
using quillmere::testing::write_file;

// Asks files_changed what it would report for a call, without running the tool: the tests set up
// the disk and write the tool's result by hand, as if the call had just ended.
class FileChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected absolute paths are built from ws_, so links in the temporary path are resolved
    // first; otherwise equal places could compare as different strings.
    ws_ = fs::canonical(dir_.root());
    fs::create_directories(ws_ / "folder");
    write_file(ws_ / "a.txt", "a");
    // Adds a tool with a plain Edit rule to the real table, so the rule can be tested apart from
    // the tools that edit several files. The fixture is built anew for each test, so the entry is
    // added once per table.
    table_.add(ToolEntry{.info = {"edit_probe", "d", ToolCategory::Write, true, "read_write", true},
                         .category = ToolCategory::Write,
                         .change = ChangeRule{WorkspaceFileChangeKind::Edit, false}});
  }
  // Takes params and result by value, so the root can be added here and both stay alive while the
  // query is used.
  workspace_v1::ToolFileChanges changes(std::string_view tool, json params, json result = json::object()) {
    params["workspace_root"] = ws_.string();
    return files_changed(table_, plugins::ChangeQuery{tool, params, result, scope_});
  }

  quillmere::testing::TempDataDir dir_;
  fs::path ws_;
  ToolTable table_ = build_tool_table();
  std::optional<std::string> scope_ = "ws1";
};

// The table holds the state after the call: gone.txt and old.txt need not exist. The rename is
// reported as a directory because its new path, "folder", is one on disk. The cases without a kind
// have no usable path (a missing or escaping new name, an absolute path outside the root), a tool
// that reports no change, or an unknown tool.
TEST_F(FileChanges, EachToolReportsItsOwnKindOfChange) {
  struct Case {
    const char* tool;
    json params;
    std::optional<WorkspaceFileChangeKind> kind;
    bool is_dir;
  } cases[] = {
      {"workspace_create_directory", {{"relative_path", "nd"}}, WorkspaceFileChangeKind::Create, true},
      {"workspace_delete_file", {{"relative_path", "gone.txt"}}, WorkspaceFileChangeKind::Delete, false},
      {"workspace_rename_file", {{"relative_path", "old.txt"}, {"new_relative_path", "folder"}},
       WorkspaceFileChangeKind::Rename, true},
      {"edit_probe", {{"relative_path", "a.txt"}}, WorkspaceFileChangeKind::Edit, false},
      {"workspace_rename_file", {{"relative_path", "a.txt"}}, std::nullopt, false},
      {"workspace_rename_file", {{"relative_path", "a.txt"}, {"new_relative_path", "../out"}}, std::nullopt, false},
      {"edit_probe", {{"relative_path", "/etc/passwd"}}, std::nullopt, false},
      {"copy_path", {{"relative_path", "a.txt"}}, std::nullopt, false},
      {"no_such_tool", {{"relative_path", "a.txt"}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = changes(c.tool, c.params);
    // Must be an ASSERT: if the two sides disagreed, the lines below could dereference an empty
    // optional.
    ASSERT_EQ(got.changed.has_value(), c.kind.has_value()) << c.tool << " " << c.params.dump();
    if (!got.changed) continue;
    EXPECT_EQ(got.changed->kind, *c.kind) << c.tool;
    EXPECT_EQ(got.changed->is_directory, c.is_dir) << c.tool;
    EXPECT_EQ(got.changed->workspace_scope, "ws1");
  }
  auto renamed = changes("workspace_rename_file", {{"relative_path", "old.txt"}, {"new_relative_path", "folder"}});
  // After a rename the main path fields describe the new place, and the old_ fields keep the
  // former one.
  EXPECT_EQ(renamed.changed->old_relative_path, "old.txt");
  EXPECT_EQ(renamed.changed->old_absolute_path, (ws_ / "old.txt").string());
  EXPECT_EQ(renamed.changed->absolute_path, (ws_ / "folder").string());
  // A copy is no change the workspace is told of, and nothing is missed either.
  EXPECT_FALSE(changes("copy_path", {{"source_path", "a.txt"}}).change_expected);
  // The tool has a change rule but its path gives no change to report. change_expected keeps this
  // apart from a tool like copy_path, which has nothing to report in the first place.
  EXPECT_TRUE(changes("edit_probe", {{"relative_path", "/etc/passwd"}}).change_expected);
}

TEST_F(FileChanges, WhatTheCallMadeComesFirstAndStandsForTheFirstEdit) {
  write_file(ws_ / "n1" / "n2" / "f.txt", "x");
  // The parents list holds a number, which is skipped, and a folder outside the root, which is
  // kept with its full path as its relative path. The new file plus three usable parents give the
  // four entries checked below, the file first and then the parents in their given order.
  json result = {{"is_new", true},
                 {"created_parents", {(ws_ / "n1").string(), (ws_ / "n1" / "n2").string(), 7, "/elsewhere/z"}}};
  auto got = changes("edit_probe", {{"relative_path", "n1/n2/f.txt"}}, result);
  ASSERT_EQ(got.created.size(), 4u);
  EXPECT_EQ(got.created[0].relative_path, "n1/n2/f.txt");
  EXPECT_FALSE(got.created[0].is_directory);
  EXPECT_EQ(got.created[1].relative_path, "n1");
  EXPECT_EQ(got.created[2].relative_path, "n1/n2");
  EXPECT_TRUE(got.created[2].is_directory);
  EXPECT_EQ(got.created[3].relative_path, "/elsewhere/z");
  // The creation of f.txt already tells of this write, so no Edit follows for the same file, and
  // none is counted as missing.
  EXPECT_FALSE(got.changed);
  EXPECT_FALSE(got.change_expected);
}

// A call that edits several files tells of each file it wrote, one edit each, in its order; the
// files it did not write (an item that failed, a path outside the root) are left out.
TEST_F(FileChanges, ACallThatEditsSeveralFilesToldOfEachFileItWrote) {
  write_file(ws_ / "folder" / "b.txt", "b");
  struct Case {
    const char* tool;
    json result;
    std::vector<std::string> edited;  // relative paths, in order
  } cases[] = {
      {"batch_edit",
       {{"all_applied", false},
        {"results",
         {{{"applied", true}, {"path", "a.txt"}, {"edits_applied", 1}},
          {{"applied", false}, {"path", "missing.txt"}, {"error", "File not found"}},
          {{"applied", false}, {"path", nullptr}, {"error", "Missing relative_path"}},
          {{"applied", true}, {"path", "folder/b.txt"}},
          {{"applied", true}, {"path", "../outside.txt"}}}}},
       {"a.txt", "folder/b.txt"}},
      {"apply_patch",
       {{"count", 3},
        {"applied",
         {{{"hunks_applied", 2}, {"path", "folder/b.txt"}, {"diff", "d"}},
          {{"error", "Hunk 1 does not match"}, {"hunks_applied", 0}, {"path", "a.txt"}},
          {{"hunks_applied", 1}, {"path", "a.txt"}}}}},
       {"folder/b.txt", "a.txt"}},
      {"batch_edit", {{"all_applied", false}, {"results", {{{"applied", false}, {"path", "a.txt"}, {"error", "x"}}}}}, {}},
      {"apply_patch", json::object(), {}},
  };
  for (const auto& c : cases) {
    // The edits parameter is empty, so the paths can only come from the result.
    auto got = changes(c.tool, {{"edits", json::array()}}, c.result);
    std::vector<std::string> rel;
    for (const auto& p : got.edited) {
      rel.push_back(p.relative_path);
      EXPECT_EQ(p.kind, WorkspaceFileChangeKind::Edit);
      EXPECT_FALSE(p.is_directory);
      EXPECT_EQ(p.absolute_path, (ws_ / p.relative_path).string());
      EXPECT_EQ(p.workspace_root, ws_.string());
      EXPECT_EQ(p.workspace_scope, "ws1");
    }
    EXPECT_EQ(rel, c.edited) << c.tool << " " << c.result.dump();
    // The files of such a call are listed in edited alone; also filling changed would announce a
    // file twice.
    EXPECT_FALSE(got.changed);
  }
}

}  // namespace
}  // namespace quillmere::editor_plugin
