// The whole-file tools against the confined executor: the folders a write makes, replacing,
// creating exclusively by name, the card's diff, and the catalogue rows of every write tool.
#include "session_fixture.h"

#include <thread>

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::other;
using json = nlohmann::json;

class WriteTools : public testing::BoundSession {};

// One call makes both missing folders and reports them in the order they had to be made, "notes"
// before "notes/2024".
TEST_P(WriteTools, WriteFileMakesMissingFoldersOutermostFirst) {
  json r = ok("workspace_write_file", {{"relative_path", "notes/2024/a.md"}, {"content", "# A\n"}});
  EXPECT_EQ(r["written"], true);
  EXPECT_EQ(r["is_new"], true);
  EXPECT_EQ(r["created_parents"], (json{(ws_ / "notes").string(), (ws_ / "notes" / "2024").string()}));
  EXPECT_EQ(r["saved_path"], (ws_ / "notes" / "2024" / "a.md").string());
  // A new file is compared with /dev/null: the old range is 0,0, and the new one is written "+1"
  // because a unified diff leaves out a count of one.
  EXPECT_EQ(r["diff"], "--- /dev/null\n+++ b/notes/2024/a.md\n@@ -0,0 +1 @@\n+# A\n");
  EXPECT_EQ(read_file(ws_ / "notes" / "2024" / "a.md"), "# A\n");
}

TEST_P(WriteTools, WriteFileReplacesAndShowsWhatChanged) {
  write_file(ws_ / "a.txt", "one\ntwo\n");
  json r = ok("workspace_write_file", {{"relative_path", "a.txt"}, {"content", "one\n2\n"}});
  EXPECT_EQ(r["is_new"], false);
  EXPECT_EQ(r["created_parents"], json::array());
  // Both versions have two lines, hence 1,2 on each side. The unchanged "one" is context with a
  // leading space, and the changed line appears as a removal followed by an addition.
  EXPECT_EQ(r["diff"], "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+2\n");
  EXPECT_EQ(read_file(ws_ / "a.txt"), "one\n2\n");
  // Empty content is a valid value and empties the file; leaving the parameter out, as below, is
  // an error.
  ok("workspace_write_file", {{"relative_path", "a.txt"}, {"content", ""}});
  EXPECT_EQ(read_file(ws_ / "a.txt"), "");

  fs::create_directories(ws_ / "dir");
  EXPECT_EQ(error("workspace_write_file", {{"relative_path", "dir"}, {"content", "x"}})["error_type"], "Other");
  EXPECT_EQ(error("workspace_write_file", {{"relative_path", "a.txt"}}),
            (json{{"error_type", "InvalidInput"}, {"param", "content"}, {"message", "Missing required parameter: content"}}));
}

// A folder of that name blocks the create just as a file does, and the refused call leaves the old
// content alone. The success case shows that missing folders are made here too and that a call
// without content gives an empty file. Its answer is compared whole, so it may not gain a diff or
// a created_parents field unnoticed.
TEST_P(WriteTools, CreateFileRefusesAnExistingPath) {
  write_file(ws_ / "a.txt", "keep");
  fs::create_directories(ws_ / "dir");
  EXPECT_EQ(error("workspace_create_file", {{"relative_path", "a.txt"}}), other("Already exists: a.txt"));
  EXPECT_EQ(error("workspace_create_file", {{"relative_path", "dir"}}), other("Already exists: dir"));
  EXPECT_EQ(read_file(ws_ / "a.txt"), "keep");
  json r = ok("workspace_create_file", {{"relative_path", "a/b/c.txt"}});
  EXPECT_EQ(r, (json{{"created", true}, {"is_new", true}, {"relative_path", "a/b/c.txt"},
                     {"saved_path", (ws_ / "a" / "b" / "c.txt").string()}}));
  EXPECT_EQ(read_file(ws_ / "a" / "b" / "c.txt"), "");
}

// Two creates of one path at the same time: one file, one refusal, whatever their order (both
// may pass the existence test before either creates).
TEST_P(WriteTools, TwoCreatesOfOnePathGiveOneSuccessAndOneRefusal) {
  // The overlap depends on thread timing, so the race is run ten times, each round with a fresh
  // name so that no earlier file decides it.
  for (int round = 0; round < 10; ++round) {
    const std::string name = "race-" + std::to_string(round) + ".txt";
    plugins::ToolResult results[2];
    std::thread other_call([&] { results[1] = call("workspace_create_file", {{"relative_path", name}}); });
    results[0] = call("workspace_create_file", {{"relative_path", name}});
    // Each thread fills its own slot, and the other call's slot may be read only after this join.
    other_call.join();
    // The two flags add up as 0 or 1 each: a sum of 2 would mean both calls claim the file, 0 that
    // neither made it.
    const int made = results[0].success + results[1].success;
    ASSERT_EQ(made, 1) << name;
    const plugins::ToolResult& refused = results[0].success ? results[1] : results[0];
    // Parsing without exceptions turns a text that is not JSON into a discarded value, which fails
    // the comparison instead of throwing out of the test.
    EXPECT_EQ(nlohmann::json::parse(refused.error.value_or("null"), nullptr, false), other("Already exists: " + name));
    EXPECT_TRUE(fs::is_regular_file(ws_ / name));
  }
}

// The second path also needs a new folder behind the link, so the test covers the making of
// parents as well as the writing of the file.
TEST_P(WriteTools, NothingIsWrittenThroughALinkOutOfTheFolder) {
  fs::create_directory_symlink(outside_, ws_ / "out");
  EXPECT_FALSE(call("workspace_write_file", {{"relative_path", "out/x.txt"}, {"content", "x"}}).success);
  EXPECT_FALSE(call("workspace_create_file", {{"relative_path", "out/new/y.txt"}}).success);
  EXPECT_FALSE(fs::exists(outside_ / "x.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "new"));
}

QM_BOUND_SESSION_LEVELS(WriteTools);

// Every tool that writes asks for the user's approval, workspace_apply_edit included, and gets
// the chat's bound root.
TEST(WriteCatalogue, EveryWriteToolAsksApproval) {
  // The list is kept in a local because the iterators found below point into it.
  const auto tools = plugin_info().tools;
  for (const char* name : {"workspace_write_file", "workspace_edit_file", "workspace_create_file", "batch_edit",
                           "apply_patch", "workspace_apply_edit"}) {
    auto it = std::find_if(tools.begin(), tools.end(), [&](const ToolInfo& t) { return t.name == name; });
    // Stops the test before a missing tool's end iterator is dereferenced.
    ASSERT_NE(it, tools.end()) << name;
    EXPECT_EQ(it->category, ToolCategory::Write) << name;
    EXPECT_TRUE(it->requires_approval) << name;
    EXPECT_EQ(it->required_access, "read_write") << name;
    EXPECT_TRUE(it->takes_workspace_root) << name;
  }
}

}  // namespace
}  // namespace quillmere::editor_plugin
