/*
 * Exercises the Home workspace through its life: creation in the receptacle folder, renaming,
 * registering again after a lost entry, rebuilding after a damaged marker, and its part as default
 * workspace and holder of projects. The recovery tests call ensure_home_workspace_sync, damage or
 * remove files, and call it again to see what is kept. The state is spread over the marker and
 * members file in the folder and the registry, agent index and user settings reached through the
 * data directory, so a test may compare several of them after one call.
 */
#include "workspace_v1/home.h"

#include <gtest/gtest.h>

#include "user/user_config.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"

namespace quillmere::workspace_v1 {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::Instance;

class Home : public Instance {
 protected:
  fs::path receptacle() const { return home() / "Quillmere"; }
  // The helper returns void because ASSERT_TRUE needs that; a failure ends the helper, not the
  // calling test.
  void set_display_name(const std::string& name) {
    auto st = user::update_user_config(located(), [&](user::UserConfig& c) -> Status {
      c.display_name = name;
      return {};
    });
    ASSERT_TRUE(st) << st.error();
  }
};

TEST_F(Home, CreatedInTheReceptacleNamedByTheFirstNonBlankName) {
  auto m = ensure_home_workspace_sync("user1", std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "user1");
  EXPECT_EQ(m->type, "home");
  EXPECT_EQ(m->template_, "home");
  auto entry = find_home_entry(located());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->last_known_path, receptacle().string());
  EXPECT_EQ(*get_home_workspace_path(), std::optional<std::string>(receptacle().string()));
  // Unique: a second call keeps it, and only a different trimmed display name renames it.
  auto again = ensure_home_workspace_sync("other", std::string("  user1  "));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->workspace_id, m->workspace_id);
  // The display name is trimmed at both ends and its inner text kept, so "  Ana's Home " becomes
  // "Ana's Home". The user name "other" plays no part once a Home exists.
  auto renamed = ensure_home_workspace_sync("other", std::string("  Ana's Home "));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Ana's Home");
  // The name is kept in both the marker and the registry entry, so a rename has to reach both.
  EXPECT_EQ(read_marker_sync(receptacle())->name, "Ana's Home");
  EXPECT_EQ(find_home_entry(located())->name, "Ana's Home");
  EXPECT_EQ(read_recent(located()).size(), 1u);
}

TEST_F(Home, ConfiguredDisplayNameComesBeforeTheUserName) {
  set_display_name("  Ana  ");
  auto m = ensure_home_workspace_sync("ana", std::nullopt);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "Ana");
}

TEST_F(Home, ReceptacleHoldingAnotherWorkspaceOrALostHome) {
  auto generic = create(receptacle());
  auto refused = ensure_home_workspace_sync("u", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot create the Home workspace at " + receptacle().string() +
                                 ": the folder already hosts another workspace (Quillmere).");

  // A Home marker whose registry entry was lost is registered again with its id.
  ASSERT_TRUE(delete_workspace(generic.workspace_id, false));
  auto home = ensure_home_workspace_sync("u", std::nullopt);
  ASSERT_TRUE(home);
  fs::remove(registry_path(located()));
  auto back = ensure_home_workspace_sync("u", std::nullopt);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->workspace_id, home->workspace_id);
  EXPECT_EQ(find_home_entry(located())->workspace_id, home->workspace_id);
}

TEST_F(Home, RepairRebuildsTheMarkerAndKeepsWhatItCanRead) {
  auto home = ensure_home_workspace_sync("u", std::string("Mine"));
  ASSERT_TRUE(home);
  ASSERT_TRUE(add_member_to_workspace_by_type_sync(located(), "home", "ivra"));
  ASSERT_TRUE(v1_set_workspace_member_access(home->workspace_id, "ivra", "read"));
  write_file(receptacle() / ".quillmere/IDENTITY/ENTITY_PROFILE.md", "# My own words\n");
  WorkspaceMarker granted = *read_marker_sync(receptacle());
  // The granted path is put into the marker alone, which is why it is gone once the marker has
  // been rebuilt.
  granted.granted_paths = {"/home/u/Docs"};
  ASSERT_TRUE(write_marker(receptacle(), granted));

  // The marker now yields nothing, so the id and the name "Mine" must be found outside it; the
  // arguments of the next call alone would give the name "u".
  write_file(marker_file_path(receptacle()), "not json");
  auto repaired = ensure_home_workspace_sync("u", std::nullopt);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->workspace_id, home->workspace_id);
  EXPECT_EQ(repaired->type, "home");
  EXPECT_EQ(repaired->template_, "home");
  EXPECT_EQ(repaired->name, "Mine");
  EXPECT_TRUE(repaired->granted_paths.empty());
  // The readable members file keeps its levels; the profile the user wrote stays.
  EXPECT_EQ(lookup_member_access_in_folder(receptacle(), "ivra"), MemberAccess::Read);
  EXPECT_EQ(read_file(receptacle() / ".quillmere/IDENTITY/ENTITY_PROFILE.md"), "# My own words\n");

  // A lost members file is rebuilt from the index, with the least access.
  fs::remove(members_file_path(receptacle()));
  // A missing marker is repaired like a damaged one, and the profile, removed as well, comes back
  // with its starting text.
  fs::remove(marker_file_path(receptacle()));
  fs::remove(receptacle() / ".quillmere/IDENTITY/ENTITY_PROFILE.md");
  ASSERT_TRUE(ensure_home_workspace_sync("u", std::nullopt));
  EXPECT_EQ(lookup_member_access_in_folder(receptacle(), "ivra"), MemberAccess::Read);
  EXPECT_EQ(read_file(receptacle() / ".quillmere/IDENTITY/ENTITY_PROFILE.md"), "# Workspace\n\n");

  // An unreadable members file is left as found.
  fs::remove(marker_file_path(receptacle()));
  write_file(members_file_path(receptacle()), "{");
  ASSERT_TRUE(ensure_home_workspace_sync("u", std::nullopt));
  EXPECT_EQ(read_file(members_file_path(receptacle())), "{");
}

TEST_F(Home, DefaultWorkspaceMigratesToHomeAndCanBeCleared) {
  // With no Home and no choice stored the call succeeds with an empty optional; the dereference
  // opens the result, not the optional inside it.
  EXPECT_EQ(*get_default_workspace(), std::optional<std::string>{});
  auto home = ensure_home_workspace_sync("u", std::nullopt);
  ASSERT_TRUE(home);
  EXPECT_EQ(*get_default_workspace(), std::optional<std::string>(home->workspace_id));
  // Asking for the default also stores it: once a Home exists, its id is written to the user
  // settings.
  EXPECT_EQ(user::load_user_config(located()).default_workspace_id, home->workspace_id);
  auto other = create(place("gone"));
  fs::remove_all(place("gone"));
  // A workspace whose folder is gone is still accepted, while an unknown id is refused: what
  // counts is the registration, not the folder.
  ASSERT_TRUE(set_default_workspace(other.workspace_id));
  EXPECT_EQ(*get_default_workspace(), std::optional<std::string>(other.workspace_id));
  EXPECT_EQ(set_default_workspace(std::string("nope")).error(), "Unknown workspace_id: nope");
  ASSERT_TRUE(set_default_workspace(std::nullopt));
  EXPECT_EQ(*get_default_workspace(), std::optional<std::string>(home->workspace_id));
}

TEST_F(Home, ProposedFolders) {
  EXPECT_EQ(get_default_workspace_path(std::nullopt), receptacle().string());
  EXPECT_EQ(get_default_workspace_path(std::string("   ")), receptacle().string());
  // The name is trimmed, lowercased and joined with hyphens, and the closing punctuation leaves no
  // hyphen behind, so " Summer Trip 2024!! " ends as summer-trip-2024.
  EXPECT_EQ(get_default_workspace_path(std::string(" Summer Trip 2024!! ")), (receptacle() / "summer-trip-2024").string());
  // "!!" is not blank, so it is not treated as a missing name, but no character of it survives;
  // joining an empty name to the folder leaves the trailing slash.
  EXPECT_EQ(get_default_workspace_path(std::string("!!")), receptacle().string() + "/");
}

TEST_F(Home, RecentListAndProjects) {
  // The empty display name is reported before the missing Home, so the second message shows up
  // once a name is set.
  EXPECT_EQ(list_home_projects_v1().error(), "Cannot resolve the Home workspace folder: display_name is empty.");
  set_display_name("Ana Lee");
  EXPECT_EQ(list_home_projects_v1().error(), "No Home workspace registered.");
  ASSERT_TRUE(ensure_home_workspace_sync("ana", std::nullopt));
  auto gone = create(place("gone"));
  fs::remove_all(place("gone"));
  auto recent = list_recent_workspaces();
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0]["path_exists"], true);
  EXPECT_EQ((*recent)[1]["path_exists"], false);
  EXPECT_TRUE((*recent)[1]["name"] == "gone");
  EXPECT_FALSE((*recent)[1].contains("parent_workspace_id"));

  // my-app has no metadata, so its label is made from the folder name: the hyphen becomes a space
  // and both words are capitalised.
  fs::create_directories(receptacle() / "projects/my-app");
  write_file(receptacle() / "projects/site/metadata.json", R"({"status":"draft","draft_step":3,"title":"Site"})");
  write_file(receptacle() / "projects/plain.txt", "");
  auto cards = list_home_projects_v1();
  ASSERT_TRUE(cards) << cards.error();
  ASSERT_EQ(cards->size(), 2u);
  EXPECT_EQ((*cards)[0]["project_id"], "my-app");
  EXPECT_EQ((*cards)[0]["label"], "My App");
  EXPECT_EQ((*cards)[0]["is_draft"], false);
  EXPECT_TRUE((*cards)[0]["draft_step"].is_null());
  EXPECT_EQ((*cards)[1]["label"], "Site");
  EXPECT_EQ((*cards)[1]["is_draft"], true);
  EXPECT_EQ((*cards)[1]["draft_step"], 3);
  // The metadata of this project gives no summary, and the card still holds a string there, not
  // null.
  EXPECT_TRUE((*cards)[1]["summary"].is_string());
}

}  // namespace
}  // namespace quillmere::workspace_v1
