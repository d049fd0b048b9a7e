// No file tool changes a workspace's marker folder ".quillmere" (its marker, members and
// permissions): writes, new files and folders, deletes, renames into and out of it, copies, edits
// and patches are all refused, also through a link to it, and the folder stays as it was.
#include "session_fixture.h"

#include <map>

#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using json = nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

class MarkerFolder : public testing::BoundSession {
 protected:
  // Every entry below the marker folder with its content ("" for a folder).
  std::map<std::string, std::string> marker_tree() {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(ws_ / ".quillmere"))
      tree[fs::relative(e.path(), ws_).string()] = e.is_directory() ? "" : read_file(e.path());
    return tree;
  }
};

TEST_P(MarkerFolder, NoToolChangesIt) {
  const std::string marker = R"({"version":1,"workspace_id":"w1","type":"generic"})";
  const std::string forged = R"({"version":1,"workspace_id":"w1","type":"home","granted_paths":["/"]})";
  write_file(ws_ / ".quillmere" / "workspace.json", marker);
  write_file(ws_ / ".quillmere" / "members.json", R"({"version":1,"members":[]})");
  write_file(ws_ / "forged" / "workspace.json", forged);
  // A link the agent's shell could have made.
  fs::create_directory_symlink(ws_ / ".quillmere", ws_ / "q");
  const auto before = marker_tree();

  struct Case {
    const char* tool;
    json params;
  };
  const Case cases[] = {
      {"workspace_write_file", {{"relative_path", ".quillmere/workspace.json"}, {"content", forged}}},
      {"workspace_write_file", {{"relative_path", "q/workspace.json"}, {"content", forged}}},
      {"workspace_write_file", {{"relative_path", ".quillmere/agents/ada/new.json"}, {"content", "{}"}}},
      {"workspace_create_file", {{"relative_path", ".quillmere/permissions.json"}}},
      {"workspace_create_directory", {{"relative_path", "q/IDENTITY"}}},
      {"workspace_delete_file", {{"relative_path", ".quillmere/members.json"}}},
      {"workspace_delete_file", {{"relative_path", ".quillmere"}}},
      {"workspace_rename_file", {{"relative_path", "forged/workspace.json"}, {"new_relative_path", ".quillmere/marker.json"}}},
      {"workspace_rename_file", {{"relative_path", ".quillmere"}, {"new_relative_path", "old-marker"}}},
      {"workspace_rename_file", {{"relative_path", "forged"}, {"new_relative_path", "q/forged"}}},
      {"copy_path", {{"source_path", "forged"}, {"destination_path", ".quillmere"}}},
      {"copy_path", {{"source_path", "forged/workspace.json"}, {"destination_path", "q/workspace.json"}}},
      {"workspace_apply_edit", {{"relative_path", ".quillmere/workspace.json"}, {"proposed", forged}, {"original", marker}}},
      {"batch_edit", {{"edits", json::array({{{"relative_path", "q/workspace.json"},
                                              {"edits", json::array({{{"old_text", "generic"}, {"new_text", "home"}}})}}})}}},
      {"apply_patch", {{"patch", "--- a/.quillmere/workspace.json\n+++ b/.quillmere/workspace.json\n@@ -1 +1 @@\n-" +
                                     marker + "\n\\ No newline at end of file\n+" + forged +
                                     "\n\\ No newline at end of file\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.params.dump());
    plugins::ToolResult r = call(c.tool, c.params);
    // Refused, or (a batch) refused item by item in words.
    if (r.success) {
      const std::string said = codec::to_plain_json(r.result).dump();
      EXPECT_NE(said.find("holds the program's own records"), std::string::npos) << said;
    }
    EXPECT_EQ(marker_tree(), before);
    EXPECT_TRUE(fs::exists(ws_ / "forged" / "workspace.json"));
    EXPECT_FALSE(fs::exists(ws_ / "old-marker"));
  }
  // What the agent is told.
  EXPECT_NE(error("workspace_write_file", {{"relative_path", "q/workspace.json"}, {"content", forged}})["message"]
                .get<std::string>()
                .find("lies in a workspace's '.quillmere' folder, which holds the program's own records"),
            std::string::npos);
  // Reading it stays allowed, and the rest of the workspace stays writable.
  EXPECT_EQ(ok("workspace_read_file", {{"relative_path", ".quillmere/workspace.json"}})["content"], marker);
  ok("workspace_write_file", {{"relative_path", "quillmere.txt"}, {"content", "fine"}});
  EXPECT_EQ(read_file(ws_ / "quillmere.txt"), "fine");
}

QM_BOUND_SESSION_LEVELS(MarkerFolder);

}  // namespace
}  // namespace quillmere::editor_plugin
