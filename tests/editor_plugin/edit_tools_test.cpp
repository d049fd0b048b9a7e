// The text-changing tools against the confined executor: the edit proposal and its application
// (refused when the file changed since), batch edits, patches, and the diff each result carries.
#include "session_fixture.h"

#include <sys/stat.h>

#include "app/headless_app_handle.h"
#include "editor_plugin/edit_tools.h"
#include "workspace_v1/file_events.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::other;
using json = nlohmann::json;

TEST(FullRelativePath, DropsTheRootsTrailingSlashes) {
  EXPECT_EQ(full_relative_path("/w/proj//", "src/a.txt"), "/w/proj/src/a.txt");
  EXPECT_EQ(full_relative_path("/w/proj", "a"), "/w/proj/a");
}

// Adds nothing to the bound session it derives from; it only gives the TEST_P cases a suite of
// their own, which the instantiation at the end supplies with its parameters.
class EditTools : public testing::BoundSession {};

TEST_P(EditTools, EditFileProposesAndWritesNothing) {
  // Three equal matches show that one edit replaces the first occurrence only: "a a a" becomes "b
  // a a", and edits_applied counts the edit, not the matches.
  write_file(ws_ / "src" / "a.rs", "a a a\n");
  json r = ok("workspace_edit_file",
              {{"relative_path", "src/a.rs"}, {"edits", json::array({{{"old_string", "a"}, {"new_string", "b"}}})}});
  EXPECT_EQ(r["original"], "a a a\n");
  EXPECT_EQ(r["proposed"], "b a a\n");
  EXPECT_EQ(r["edits_applied"], 1);
  // The content is not Rust, so the language must come from the path.
  EXPECT_EQ(r["language"], "rust");
  EXPECT_EQ(r["relative_path"], "src/a.rs");
  EXPECT_EQ(r["full_relative_path"], ws_.string() + "/src/a.rs");
  // The edit used the key names old_string and new_string. They are accepted in place of old_text
  // and new_text, and the note tells the caller that they were rewritten.
  EXPECT_TRUE(r["note"].get<std::string>().starts_with("rewrote old_string/new_string"));
  EXPECT_EQ(r["diff"], "--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1 +1 @@\n-a a a\n+b a a\n");
  EXPECT_EQ(read_file(ws_ / "src" / "a.rs"), "a a a\n");
  // An empty edits array is valid input: the proposal equals the original, and with no key
  // rewritten there is no note at all.
  json none = ok("workspace_edit_file", {{"relative_path", "src/a.rs"}, {"edits", json::array()}});
  EXPECT_EQ(none["proposed"], none["original"]);
  EXPECT_FALSE(none.contains("note"));
}

TEST_P(EditTools, EditFileErrors) {
  write_file(ws_ / "a.txt", "abc");
  // The byte 0xff occurs nowhere in valid UTF-8, so this file exists and can be opened but is not
  // text the tool can edit.
  write_file(ws_ / "bad.txt", "a\xff");
  fs::create_directories(ws_ / "dir");
  struct Case {
    json params;
    json error;
  } cases[] = {
      {{{"relative_path", "nope.txt"}, {"edits", json::array()}},
       {{"error_type", "NotFound"}, {"path", "nope.txt"}, {"message", "File not found"}}},
      {{{"relative_path", "dir"}, {"edits", json::array()}},
       {{"error_type", "InvalidInput"}, {"param", "relative_path"}, {"message", "Not a file: dir"}}},
      {{{"relative_path", "a.txt"}}, other("Missing required parameter: edits (array)")},
      {{{"relative_path", "a.txt"}, {"edits", json::array({{{"old_text", "q"}, {"new_text", "x"}}})}},
       other("Edit 0: old_text not found in file. The content may have changed.")},
      {{{"relative_path", "a.txt"}, {"edits", json::array({{{"old_text", "b"}, {"new_text", "b"}}})}},
       other("Edit 0: old_text and new_text are identical (no-op)")},
      {{{"relative_path", "bad.txt"}, {"edits", json::array()}}, other("Failed to read file: the file is not UTF-8 text")},
      {{{"relative_path", "../outside/x"}, {"edits", json::array()}},
       other("Invalid path: absolute paths and '..' are not allowed.")},
  };
  // The whole error object is compared, so an extra or missing field fails too. Edits are numbered
  // from 0 in the messages, and the printed parameters show which case broke.
  for (const auto& c : cases) EXPECT_EQ(error("workspace_edit_file", c.params), c.error) << c.params.dump();
}

TEST_P(EditTools, ApplyEditWritesTheProposalUnlessTheFileChanged) {
  write_file(ws_ / "a.txt", "one\ntwo\n");
  json p = ok("workspace_edit_file",
              {{"relative_path", "a.txt"}, {"edits", json::array({{{"old_text", "two"}, {"new_text", "TWO"}}})}});
  // The request carries the text the proposal was made from as well as the new text; the tool can
  // only notice a change in between by comparing that original with what the file holds now.
  json apply = {{"relative_path", "a.txt"}, {"proposed", p["proposed"]}, {"original", p["original"]}};
  // Changed meanwhile: the user's change stays.
  write_file(ws_ / "a.txt", "one\ntwo\nthree\n");
  json refused = error("workspace_apply_edit", apply);
  EXPECT_EQ(refused["error_type"], "Other");
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with("The file changed since the proposal: a.txt"));
  EXPECT_EQ(read_file(ws_ / "a.txt"), "one\ntwo\nthree\n");

  // The file has been written twice since the proposal, yet the same request now goes through
  // because the text is equal again. The check therefore rests on content, not on modification
  // time.
  write_file(ws_ / "a.txt", "one\ntwo\n");
  json r = ok("workspace_apply_edit", apply);
  EXPECT_EQ(r["applied"], true);
  EXPECT_EQ(r["full_relative_path"], ws_.string() + "/a.txt");
  EXPECT_EQ(r["diff"], "--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n");
  EXPECT_EQ(read_file(ws_ / "a.txt"), "one\nTWO\n");

  // A missing original is an error that names the parameter. Were it treated as empty or skipped,
  // a caller could overwrite a file without the check for changes.
  EXPECT_EQ(error("workspace_apply_edit", {{"relative_path", "a.txt"}, {"proposed", "x"}}),
            (json{{"error_type", "InvalidInput"}, {"param", "original"},
                  {"message", "Missing required parameter: original"}}));
  // An empty original does not stand for an absent file: the answer is NotFound, so this tool is
  // no way to create one.
  EXPECT_EQ(error("workspace_apply_edit", {{"relative_path", "gone.txt"}, {"proposed", "x"}, {"original", ""}}),
            (json{{"error_type", "NotFound"}, {"path", "gone.txt"}, {"message", "File not found"}}));
}

// Writes replace the file by a rename: a second name of the old file keeps the old text, and the
// file's permissions stay.
TEST_P(EditTools, WritesReplaceTheFileNeverInPlace) {
  // The order of setup matters. The hard link must be made before the edit, while both names share
  // one inode: writing in place would then change twin.txt as well, whereas a rename gives a.txt a
  // new inode and leaves the old one to the twin. Mode 0640 differs from the 0644 a new file gets
  // under the common umask 022, so a replacement that did not carry the mode over would show.
  write_file(ws_ / "a.txt", "old\n");
  ::chmod((ws_ / "a.txt").c_str(), 0640);
  fs::create_hard_link(ws_ / "a.txt", ws_ / "twin.txt");
  ok("batch_edit", {{"edits", json::array({{{"relative_path", "a.txt"},
                                             {"edits", json::array({{{"old_text", "old"}, {"new_text", "new"}}})}}})}});
  EXPECT_EQ(read_file(ws_ / "a.txt"), "new\n");
  EXPECT_EQ(read_file(ws_ / "twin.txt"), "old\n");
  EXPECT_EQ(fs::status(ws_ / "a.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_P(EditTools, BatchEditAnswersPerFile) {
  write_file(ws_ / "a.txt", "x y");
  write_file(ws_ / "b.txt", "keep");
  fs::create_directories(ws_ / "dir");
  // One item per outcome, and results[i] answers item i. In the first, "x " has no new_text and is
  // deleted, leaving "y", which the second edit turns into "z"; edits in an item thus build on
  // each other. In the second, "keep" matches but "nope" does not, so nothing of that item is
  // written. The last item relies on this, since it must still find "keep" in b.txt.
  json edits = json::array({
      {{"relative_path", "a.txt"}, {"edits", json::array({{{"old_text", "x "}}, {{"old_string", "y"}, {"new_string", "z"}}})}},
      {{"relative_path", "b.txt"}, {"edits", json::array({{{"old_text", "keep"}, {"new_text", "k"}}, {{"old_text", "nope"}, {"new_text", "n"}}})}},
      {{"edits", json::array()}},
      {{"relative_path", "dir"}, {"edits", json::array()}},
      {{"relative_path", "missing.txt"}, {"edits", json::array()}},
      {{"relative_path", "b.txt"}, {"edits", "nope"}},
      {{"relative_path", "b.txt"}, {"edits", json::array({{{"old_text", "keep"}, {"new_text", "keep"}}})}},
  });
  // The call itself succeeds although five of the seven items fail; failures show only in the
  // items and in all_applied.
  json r = ok("batch_edit", {{"edits", edits}});
  EXPECT_EQ(r["count"], 7);
  EXPECT_EQ(r["all_applied"], false);
  const json& res = r["results"];
  EXPECT_EQ(res[0]["applied"], true);
  EXPECT_EQ(res[0]["edits_applied"], 2);
  // The note comes from the second edit of this item, which used the old_string spelling; mixing
  // both spellings in one item is allowed.
  EXPECT_TRUE(res[0].contains("note"));
  // Neither the old nor the new text ends in a newline, so the diff carries the marker after both
  // lines.
  EXPECT_EQ(res[0]["diff"], "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x y\n\\ No newline at end of file\n+z\n\\ No newline at end of file\n");
  EXPECT_EQ(res[1], (json{{"path", "b.txt"}, {"applied", false}, {"error", "Edit 1: old_text not found in file"}}));
  EXPECT_EQ(res[2], (json{{"path", nullptr}, {"applied", false}, {"error", "Missing relative_path"}}));
  EXPECT_EQ(res[3], (json{{"path", "dir"}, {"applied", false}, {"error", "Failed to read: Is a directory (os error 21)"}}));
  EXPECT_EQ(res[4], (json{{"path", "missing.txt"}, {"applied", false}, {"error", "File not found"}}));
  EXPECT_EQ(res[5], (json{{"path", "b.txt"}, {"applied", false}, {"error", "Missing edits array"}}));
  // Equal old and new text counts as applied here, with an empty diff, while workspace_edit_file
  // answers the same edit with an error.
  EXPECT_EQ(res[6]["applied"], true);
  EXPECT_EQ(res[6]["diff"], "");
  EXPECT_EQ(read_file(ws_ / "a.txt"), "z");
  // The text "k" here would mean that the first edit of the failed item had reached the disk.
  EXPECT_EQ(read_file(ws_ / "b.txt"), "keep");

  json twenty = json::array();
  // Builds 21 items, one above the limit; dropping one below leaves exactly 20, which is accepted.
  // The same path may appear repeatedly, and an item with no edits counts as applied.
  for (int i = 0; i < 21; ++i) twenty.push_back({{"relative_path", "a.txt"}, {"edits", json::array()}});
  EXPECT_EQ(error("batch_edit", {{"edits", twenty}}), other("edits array exceeds limit: 21 > 20."));
  twenty.erase(twenty.begin());
  EXPECT_EQ(ok("batch_edit", {{"edits", twenty}})["all_applied"], true);
  // Only the outer array must not be empty; an empty edits array inside an item was accepted just
  // above.
  EXPECT_EQ(error("batch_edit", {{"edits", json::array()}}), other("edits must not be empty."));
  EXPECT_EQ(error("batch_edit", json::object()),
            other("Missing required parameter: edits (array of { relative_path, edits: [{ old_text, new_text }] })"));
}

TEST_P(EditTools, ApplyPatchPerSection) {
  write_file(ws_ / "f", "x\ny\nz\n");
  write_file(ws_ / "g", "a\nb\n");
  const std::string patch =
      "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n x\n-y\n+Y\n z\n"
      "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-Y\n+why\n"
      "--- a/g\n+++ b/g\n@@ -1 +1 @@\n-a\n+A\n@@ -7 +7 @@\n-q\n+Q\n"
      "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+n\n"
      "--- a/x\n+++ /dev/null\n";
  json r = ok("apply_patch", {{"patch", patch}});
  EXPECT_EQ(r["count"], 5);
  const json& a = r["applied"];
  EXPECT_EQ(a[0]["hunks_applied"], 1);
  EXPECT_EQ(a[0]["diff"], "--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n x\n-y\n+Y\n z\n");
  EXPECT_EQ(a[1]["path"], "f");
  EXPECT_FALSE(a[1].contains("error"));
  EXPECT_EQ(a[2], (json{{"path", "g"}, {"hunks_applied", 1}, {"error", "Hunk 2 (line 7): old text not found in file"}}));
  // An old side of /dev/null does not create the file; the section is handled as an edit of
  // new.txt, which does not exist.
  EXPECT_EQ(a[3], (json{{"path", "new.txt"}, {"hunks_applied", 0}, {"error", "File not found"}}));
  // The path is taken from the +++ line, so a deletion is seen as an edit of the absolute path
  // /dev/null and refused as outside the root.
  EXPECT_EQ(a[4]["path"], "/dev/null");
  EXPECT_EQ(a[4]["hunks_applied"], 0);
  EXPECT_EQ(a[4]["error"], "Absolute path '/dev/null' is outside the workspace root '" + ws_.string() + "'.");
  EXPECT_EQ(read_file(ws_ / "f"), "x\nwhy\nz\n");
  EXPECT_EQ(read_file(ws_ / "g"), "a\nb\n");
  // Without a +++ line there is no section to attach a result to, so the whole call fails instead
  // of one entry.
  EXPECT_EQ(error("apply_patch", {{"patch", "--- a/f\n@@ -1 +1 @@\n-a\n+b\n"}}),
            other("No file sections found in patch (expected '---'/'+++' headers)."));
}

// The edit tools reach only the bound folder: a path through a link out of it is refused
// before anything is read or written.
TEST_P(EditTools, LinksOutOfTheFolderAreRefused) {
  write_file(outside_ / "secret.txt", "secret");
  fs::create_directory_symlink(outside_, ws_ / "out");
  // The old text does match the file outside, so the path alone can be the reason for the refusal.
  // It is reported in the item, while the call as a whole still succeeds.
  json r = ok("batch_edit", {{"edits", json::array({{{"relative_path", "out/secret.txt"},
                                                     {"edits", json::array({{{"old_text", "secret"}, {"new_text", "x"}}})}}})}});
  EXPECT_EQ(r["results"][0]["applied"], false);
  EXPECT_EQ(read_file(outside_ / "secret.txt"), "secret");
  json p = ok("apply_patch", {{"patch", "--- a/out/secret.txt\n+++ b/out/secret.txt\n@@ -1 +1 @@\n-secret\n+x\n"}});
  EXPECT_TRUE(p["applied"][0].contains("error"));
  EXPECT_EQ(read_file(outside_ / "secret.txt"), "secret");
}

// The open editors and file trees learn of every file a batch of edits or a patch wrote: one
// change event per written file, none for an item that failed.
TEST_P(EditTools, EditsOfSeveralFilesSendOneChangeEventPerWrittenFile) {
  write_file(ws_ / "a.txt", "one");
  write_file(ws_ / "b.txt", "two");
  // Sends one tool call through the plugin dispatcher with a fresh handle and returns the paths of
  // the change events that the handle recorded, in the order sent. The parameters are taken by
  // value, so adding workspace_root does not touch the caller's object.
  const auto run = [&](const char* tool, json params) {
    // The reset takes no handle, so the state it clears is shared between runs. Both runs below
    // write a.txt, and each must see its own event.
    workspace_v1::reset_emission_guard_for_tests();
    app::HeadlessAppHandle handle;
    params["workspace_root"] = ws_.string();
    plugins::ToolCall c{.id = "c1", .plugin_id = "thimraeditor", .tool_name = tool,
                        .parameters = codec::from_json(params), .agent_id = "ada", .session_id = "s1"};
    plugins::ToolResult r = plugins::dispatch_tool_call(&handle, c);
    // Both runs contain an item that fails, and the call must still count as successful.
    EXPECT_TRUE(r.success) << tool << ": " << r.error.value_or("");
    std::vector<std::string> changed;
    for (const auto& rec : handle.records())
      if (rec.event == workspace_v1::kWorkspaceFileChangedEvent) {
        EXPECT_EQ(rec.payload["kind"], "edit");
        changed.push_back(rec.payload["absolute_path"].get<std::string>());
      }
    return changed;
  };
  const auto edit = [](const char* rel, const char* from, const char* to) {
    return json{{"relative_path", rel}, {"edits", json::array({{{"old_text", from}, {"new_text", to}}})}};
  };
  // The expected order is that of the edits, b.txt before a.txt, not alphabetical. The failed
  // "nope" item adds no event, so a.txt appears once although two items name it.
  EXPECT_EQ(run("batch_edit", {{"edits", json::array({edit("b.txt", "two", "2"), edit("a.txt", "nope", "x"),
                                                       edit("a.txt", "one", "1")})}}),
            (std::vector<std::string>{(ws_ / "b.txt").string(), (ws_ / "a.txt").string()}));
  // Depends on the run before, which left "1" in a.txt; the patch turns that into "I". The section
  // for gone.txt fails and sends nothing.
  EXPECT_EQ(run("apply_patch", {{"patch", "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-1\n+I\n"
                                          "--- a/gone.txt\n+++ b/gone.txt\n@@ -1 +1 @@\n-x\n+y\n"}}),
            (std::vector<std::string>{(ws_ / "a.txt").string()}));
  // The file had no final newline, and the patch does not add one although its lines end in
  // newlines.
  EXPECT_EQ(read_file(ws_ / "a.txt"), "I");
}

// TEST_P bodies do not run until their suite is given parameters, so this line must stay for the
// cases above to be executed.
QM_BOUND_SESSION_LEVELS(EditTools);

}  // namespace
}  // namespace quillmere::editor_plugin
