// The workspace commands through the command table and its glue, as the window calls them: keyed
// arguments in, JSON answers and events out.
#include "workspace_v1/commands.h"

#include <gtest/gtest.h>

#include "app/command_catalog.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "workspace_v1/fixture.h"

namespace quillmere::workspace_v1 {
namespace {

using Json = nlohmann::json;
using testing::Instance;

// Joins a data directory with a driver for the command table. ok() gives the JSON answer of a
// command that has to succeed, and error() the message of one that has to fail.
class Commands : public Instance, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    Instance::SetUp();
    // The guard drops repeated events. Without the reset, what an earlier test in the same process
    // emitted could make a first event here count as a repeat.
    reset_emission_guard_for_tests();
    program::register_module_commands(table_, "workspace_v1");
  }
};

// The catalog gives the expected side: its entries with owner 5, in catalog order. A command that
// is missing, added or registered out of order breaks the comparison.
TEST_F(Commands, AllThirtyOneAreRegisteredInTableOrder) {
  std::vector<std::string> expected;
  for (const auto& info : app::command_catalog())
    if (info.owner == 5) expected.emplace_back(info.name);
  // Without a fixed count, a filter that matched nothing would agree with an empty table. A new
  // command has to raise this number.
  ASSERT_EQ(expected.size(), 31u);
  std::vector<std::string> names;
  for (auto n : table_.names()) names.emplace_back(n);
  EXPECT_EQ(names, expected);
}

// One continuous story: later steps use the ids, the members and the names that earlier ones left,
// so the steps cannot be reordered freely.
TEST_F(Commands, WorkspaceLifeThroughTheGlue) {
  Json home = ok("ensure_home_workspace", {{"username", "ana"}, {"displayName", nullptr}});
  EXPECT_EQ(home["type"], "home");
  // The local `home` hides the fixture's method of that name, hence the `this->`.
  EXPECT_EQ(ok("get_home_workspace_path"), (this->home() / "Quillmere").string());
  const std::string folder = place("Project X").string();
  Json ws = ok("create_workspace", {{"workspaceFolder", folder}, {"parentWorkspaceId", home["workspace_id"]}});
  const std::string id = ws["workspace_id"];
  // No name was passed, so it is taken from the last part of the folder path.
  EXPECT_EQ(ws["name"], "Project X");
  EXPECT_TRUE(ws["description"].is_null());
  EXPECT_EQ(ok("resolve_workspace_path", {{"workspaceId", id}}), Json::array({folder, "Project X"}));
  // An unknown id is answered with null here, whereas dissolve_workspace at the end treats one as
  // an error.
  EXPECT_TRUE(ok("resolve_workspace_path", {{"workspaceId", "nope"}}).is_null());
  EXPECT_EQ(ok("read_workspace_marker", {{"workspaceFolder", folder}})["workspace_id"], id);
  EXPECT_TRUE(ok("read_workspace_marker", {{"workspaceFolder", place("none").string()}}).is_null());

  EXPECT_TRUE(ok("v1_add_workspace_member", {{"workspaceId", id}, {"agentname", "ivra"}, {"access", "read"}}).is_null());
  Json members = ok("v1_list_workspace_members", {{"workspaceId", id}});
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["access"], "read");
  // Only the child got the member explicitly; the parent gained it along the way and is listed
  // first.
  Json mine = ok("list_agent_member_workspaces", {{"agentname", "ivra"}});
  ASSERT_EQ(mine.size(), 2u);  // the workspace and its parent, the Home
  EXPECT_EQ(mine[0]["workspace_id"], home["workspace_id"]);
  ok("v1_set_workspace_member_access", {{"workspaceId", id}, {"agentname", "ivra"}, {"access", "read_write"}});
  // Removal works the other way round: taking the agent out of the parent also takes it out of the
  // child, whose list is then empty.
  ok("v1_remove_workspace_member", {{"workspaceId", home["workspace_id"]}, {"agentname", "ivra"}});
  EXPECT_TRUE(ok("v1_list_workspace_members", {{"workspaceId", id}}).empty());

  EXPECT_EQ(ok("v1_rename_workspace", {{"workspaceId", id}, {"newName", " Atelier "}})["name"], "Atelier");
  // The new type comes back under the key `template`.
  EXPECT_EQ(ok("v1_set_workspace_type", {{"workspaceId", id}, {"newType", "studio"}})["template"], "studio");
  ok("v1_save_workspace_display_preferences", {{"workspaceId", id}, {"showUserSurname", true}, {"showAgentSurname", false}});
  EXPECT_EQ(ok("v1_read_workspace_display_preferences", {{"workspaceId", id}}),
            (Json{{"show_user_surname", true}, {"show_agent_surname", false}}));
  ok("v1_save_workspace_entity_profile", {{"workspaceId", id}, {"mdText", "# Atelier"}});
  Json profile = ok("v1_read_workspace_entity_profile", {{"workspaceId", id}});
  EXPECT_EQ(profile["md_text"], "# Atelier");
  EXPECT_EQ(profile["parent_workspace_id"], home["workspace_id"]);
  ok("v1_save_workspace_profile_picture", {{"workspaceId", id}, {"dataUrl", "data:image/webp;base64,UklGRhAAAABXRUJQVlA4IA=="}});
  EXPECT_EQ(ok("v1_get_workspace_profile_picture_data_url", {{"workspaceId", id}}), "data:image/webp;base64,UklGRhAAAABXRUJQVlA4IA==");
  ok("write_workspace_identity_file", {{"workspaceFolder", folder}, {"fileName", "roles.md"}, {"content", "x"}});
  EXPECT_EQ(ok("read_workspace_identity_file", {{"workspaceFolder", folder}, {"fileName", "roles.md"}}), "x");
  // roles.md and the two ENTITY_PROFILE files, .json and .md.
  EXPECT_EQ(ok("list_workspace_identity_files", {{"workspaceFolder", folder}}).size(), 3u);

  // Until a default is chosen, the Home is the answer.
  EXPECT_EQ(ok("get_default_workspace"), home["workspace_id"]);
  ok("set_default_workspace", {{"workspaceId", id}});
  EXPECT_EQ(ok("get_default_workspace"), id);
  // The label turns into a folder name: lower case, with the space replaced by a hyphen.
  EXPECT_EQ(ok("get_default_workspace_path", {{"label", "Client Work"}}), (this->home() / "Quillmere/client-work").string());
  EXPECT_EQ(ok("list_recent_workspaces").size(), 2u);
  EXPECT_EQ(ok("check_workspace_integrity")[1]["exists"], true);
  EXPECT_EQ(error("list_home_projects_v1"), "Cannot resolve the Home workspace folder: display_name is empty.");

  EXPECT_EQ(error("delete_workspace", {{"workspaceId", home["workspace_id"]}, {"cascadeDistantChildren", false}}),
            "The Home workspace is fundamental and cannot be deleted. Uninstall Quillmere to remove it.");
  // Deleting removes the folder from disk and forgets the id, which is why the dissolve that
  // follows no longer finds it.
  ok("delete_workspace", {{"workspaceId", id}, {"cascadeDistantChildren", false}});
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(error("dissolve_workspace", {{"workspaceId", id}}), "Workspace not found: " + id);
}

TEST_F(Commands, ArgumentErrorsAndEvents) {
  EXPECT_EQ(error("create_workspace", Json::object()),
            "invalid args `workspaceFolder` for command `create_workspace`: command create_workspace missing required "
            "key workspaceFolder");
  fs::create_directories(place("W"));
  Json payload = {{"workspace_root", place("W").string()}, {"relative_path", "a"},
                  {"absolute_path", (place("W") / "a").string()}, {"kind", "edit"}, {"is_directory", false}};
  EXPECT_TRUE(ok("emit_workspace_file_changed", {{"payload", payload}}).is_null());
  // A repeat still answers with null like the first call; that it was dropped shows only in the
  // records counted below.
  EXPECT_TRUE(ok("emit_workspace_file_changed", {{"payload", payload}}).is_null());  // a repeat
  // A payload without a required field fails and must not leave an event either.
  payload.erase("kind");
  EXPECT_NE(error("emit_workspace_file_changed", {{"payload", payload}}).find("missing field `kind`"), std::string::npos);
  auto records = handle_->records();
  // Three calls, one event: the repeat and the refused payload add none.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event, "workspace_file_changed");
  // The payload never had this key, so the event fills it with an explicit null.
  EXPECT_TRUE(records[0].payload["old_absolute_path"].is_null());

  quillmere::testing::write_file(place("W/n.md"), "x");
  Json cat = ok("workspace_file_catalog", {{"root", place("W").string()}, {"exts", {"md"}}});
  ASSERT_EQ(cat.size(), 1u);
  EXPECT_EQ(cat[0]["relative_path"], "n.md");
}

}  // namespace
}  // namespace quillmere::workspace_v1
