// Session whitelist resolution over real workspace records.
#include <gtest/gtest.h>

#include <functional>

#include "security/home_grants.h"
#include "security/whitelist_build.h"
#include "support/temp_dir.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/home.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/members.h"
#include "workspace_v1/permissions.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
namespace ws = workspace_v1;
using M = AccessMode;

class SessionWhitelist : public ws::testing::Instance {
 protected:
  std::string add_member(const ws::WorkspaceMarker& m, const std::string& agent, const std::string& access) {
    EXPECT_TRUE(ws::v1_add_workspace_member(m.workspace_id, agent, access));
    return m.workspace_id;
  }
};

TEST_F(SessionWhitelist, ScopeCeilingMembershipsAndFileAccess) {
  auto a = create(place("a"));
  auto b = create(place("b"));
  // No id: the scope alone, read-write.
  auto only_scope = resolve_agent_whitelist(located(), "ada", std::nullopt, place("p").string());
  ASSERT_TRUE(only_scope);
  EXPECT_EQ(only_scope->entries, (std::vector<PathAccess>{{place("p"), M::ReadWrite}}));
  // An unknown id gives no scope, even with a scope text.
  EXPECT_FALSE(resolve_agent_whitelist(located(), "ada", "nope", place("p").string()));

  add_member(a, "ada", "read");
  add_member(b, "ada", "read_write");
  auto list = resolve_agent_whitelist(located(), "ada", a.workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  // The session's own workspace first (ceiling), then the memberships in registry order.
  EXPECT_EQ(list->entries, (std::vector<PathAccess>{{place("a"), M::Read}, {place("a"), M::Read}, {place("b"), M::ReadWrite}}));

  // A stored "read_only" level lowers a read-write member to read; "full" keeps read-write.
  ASSERT_TRUE(ws::update_agent_permission_entry_v1(place("b"), "ada", [](ws::PermissionEntry& e) { e.file_access = "read_only"; }));
  list = resolve_agent_whitelist(located(), "ada", b.workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  for (const auto& e : list->entries)
    if (e.path == place("b")) EXPECT_EQ(e.mode, M::Read);
  EXPECT_FALSE(list->allows(place("b") / "f.txt", M::Write));
  ASSERT_TRUE(ws::update_agent_permission_entry_v1(place("b"), "ada", [](ws::PermissionEntry& e) { e.file_access = "full"; }));
  list = resolve_agent_whitelist(located(), "ada", b.workspace_id, std::nullopt);
  EXPECT_TRUE(list->allows(place("b") / "f.txt", M::Write));
  // Resolving twice gives the same snapshot.
  EXPECT_EQ(list->snapshot(), resolve_agent_whitelist(located(), "ada", b.workspace_id, std::nullopt)->snapshot());
}

TEST_F(SessionWhitelist, InstanceDataIsDroppedThroughLinks) {
  // A scope that holds the data directory, and one that is a link to it.
  EXPECT_FALSE(resolve_agent_whitelist(located(), "ada", std::nullopt, data().parent_path().string()));
  fs::create_directories(place(""));
  fs::create_directory_symlink(data(), place("to-data"));
  EXPECT_FALSE(resolve_agent_whitelist(located(), "ada", std::nullopt, place("to-data").string()));
  fs::create_directory_symlink(data().parent_path(), place("to-parent"));
  EXPECT_FALSE(resolve_agent_whitelist(located(), "ada", std::nullopt, place("to-parent").string()));
}

TEST_F(SessionWhitelist, HomeGrantsForMembersOfAHomeSession) {
  auto home = ws::ensure_home_workspace_sync("ada", std::nullopt);
  ASSERT_TRUE(home) << home.error();
  auto entry = ws::find_home_entry(located());
  ASSERT_TRUE(entry);
  fs::create_directories(place("docs"));
  fs::create_directories(place("music"));
  fs::create_directories(place("gone"));
  // Saved through the program's own command; one of them is gone again by the time of the bind.
  ASSERT_TRUE(set_home_grants_sync(located(), {place("docs").string(), place("gone").string(), place("music").string()}));
  fs::remove(place("gone"));

  // Not a member: the scope stays, no grants.
  auto list = resolve_agent_whitelist(located(), "bob", home->workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->entries.size(), 1u);

  ASSERT_TRUE(ws::v1_add_workspace_member(home->workspace_id, "bob", std::string("read")));
  list = resolve_agent_whitelist(located(), "bob", home->workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  // Scope (read), the membership (read), then the grants that exist, with the ceiling.
  ASSERT_EQ(list->entries.size(), 4u);
  EXPECT_EQ(list->entries[2], (PathAccess{place("docs"), M::Read}));
  EXPECT_EQ(list->entries[3], (PathAccess{place("music"), M::Read}));

  // Type compared exactly.
  EXPECT_TRUE(home_grant_union_for_pins("Home", "bob", {"bob"}, {place("docs").string()}).empty());
  EXPECT_EQ(home_grant_union_for_pins("home", "bob", {"bob"}, {place("docs").string()}).size(), 1u);
}

// The scope's marker and members file lie in a folder agents work in. Whatever they say beyond the
// program's own records (the registry's id and type, the agent index, the grant record) widens
// nothing.
TEST_F(SessionWhitelist, MarkerChangedBehindTheProgramsBackGrantsNothing) {
  auto home = ws::ensure_home_workspace_sync("ada", std::nullopt);
  ASSERT_TRUE(home) << home.error();
  const fs::path home_folder = ws::find_home_entry(located())->last_known_path;
  const auto generic = create(place("g"));
  for (const char* d : {"saved", "forged"}) fs::create_directories(place(d));
  ASSERT_TRUE(set_home_grants_sync(located(), {place("saved").string()}));
  ASSERT_TRUE(ws::v1_add_workspace_member(home->workspace_id, "bob", std::string("read_write")));
  ASSERT_TRUE(ws::v1_add_workspace_member(generic.workspace_id, "bob", std::string("read_write")));
  const std::string saved = fs::canonical(place("saved")).string(), forged = fs::canonical(place("forged")).string();

  struct Case {
    std::string what;
    std::string agent;
    bool in_home;  // the session's workspace: Home, else the generic one
    std::function<void(const fs::path& folder, ws::WorkspaceMarker& marker)> rewrite;
    bool saved_granted;
  };
  const Case cases[] = {
      {"untouched: the saved grant", "bob", true, [](const fs::path&, ws::WorkspaceMarker&) {}, true},
      {"one more grant than saved", "bob", true,
       [&](const fs::path&, ws::WorkspaceMarker& m) { m.granted_paths.push_back(forged); }, true},
      {"the saved grant swapped for another", "bob", true,
       [&](const fs::path&, ws::WorkspaceMarker& m) { m.granted_paths = {forged}; }, false},
      {"a generic workspace retyped as Home", "bob", false,
       [&](const fs::path&, ws::WorkspaceMarker& m) {
         m.type = "home";
         m.granted_paths = {saved, forged};
       },
       false},
      {"the Home marker given another id", "bob", true,
       [&](const fs::path&, ws::WorkspaceMarker& m) { m.workspace_id = generic.workspace_id; }, false},
      {"an agent the index does not list adds itself to the members file", "eve", true,
       [&](const fs::path& folder, ws::WorkspaceMarker&) {
         auto members = ws::read_members(folder);
         ASSERT_TRUE(members);
         members->members.push_back({"eve", ws::MemberAccess::ReadWrite});
         ASSERT_TRUE(ws::write_json(ws::members_file_path(folder), *members));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = c.in_home ? home_folder : place("g");
    const std::string id = c.in_home ? home->workspace_id : generic.workspace_id;
    const std::string marker_bytes = quillmere::testing::read_file(ws::marker_file_path(folder));
    const std::string members_bytes = quillmere::testing::read_file(ws::members_file_path(folder));
    auto marker = ws::read_marker_sync(folder);
    ASSERT_TRUE(marker);
    c.rewrite(folder, *marker);
    ASSERT_TRUE(ws::write_marker(folder, *marker));
    auto list = resolve_agent_whitelist(located(), c.agent, id, std::nullopt);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->allows(fs::path(saved) / "x", M::ReadWrite), c.saved_granted);
    EXPECT_FALSE(list->allows(fs::path(forged) / "x", M::Read));
    quillmere::testing::write_file(ws::marker_file_path(folder), marker_bytes);
    quillmere::testing::write_file(ws::members_file_path(folder), members_bytes);
  }
}

}  // namespace
}  // namespace quillmere::security
