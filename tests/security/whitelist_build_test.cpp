// Session whitelist resolution over real workspace records.
#include <gtest/gtest.h>

#include "security/whitelist_build.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/home.h"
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
  auto only_scope = resolve_agent_whitelist(data(), "ada", std::nullopt, place("p").string());
  ASSERT_TRUE(only_scope);
  EXPECT_EQ(only_scope->entries, (std::vector<PathAccess>{{place("p"), M::ReadWrite}}));
  // An unknown id gives no scope, even with a scope text.
  EXPECT_FALSE(resolve_agent_whitelist(data(), "ada", "nope", place("p").string()));

  add_member(a, "ada", "read");
  add_member(b, "ada", "read_write");
  auto list = resolve_agent_whitelist(data(), "ada", a.workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  // The session's own workspace first (ceiling), then the memberships in registry order.
  EXPECT_EQ(list->entries, (std::vector<PathAccess>{{place("a"), M::Read}, {place("a"), M::Read}, {place("b"), M::ReadWrite}}));

  // A stored "read_only" level lowers a read-write member to read; "full" keeps read-write.
  ASSERT_TRUE(ws::update_agent_permission_entry_v1(place("b"), "ada", [](ws::PermissionEntry& e) { e.file_access = "read_only"; }));
  list = resolve_agent_whitelist(data(), "ada", b.workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  for (const auto& e : list->entries)
    if (e.path == place("b")) EXPECT_EQ(e.mode, M::Read);
  EXPECT_FALSE(list->allows(place("b") / "f.txt", M::Write));
  ASSERT_TRUE(ws::update_agent_permission_entry_v1(place("b"), "ada", [](ws::PermissionEntry& e) { e.file_access = "full"; }));
  list = resolve_agent_whitelist(data(), "ada", b.workspace_id, std::nullopt);
  EXPECT_TRUE(list->allows(place("b") / "f.txt", M::Write));
  // Resolving twice gives the same snapshot.
  EXPECT_EQ(list->snapshot(), resolve_agent_whitelist(data(), "ada", b.workspace_id, std::nullopt)->snapshot());
}

TEST_F(SessionWhitelist, InstanceDataIsDroppedThroughLinks) {
  // A scope that holds the data directory, and one that is a link to it.
  EXPECT_FALSE(resolve_agent_whitelist(data(), "ada", std::nullopt, data().parent_path().string()));
  fs::create_directories(place(""));
  fs::create_directory_symlink(data(), place("to-data"));
  EXPECT_FALSE(resolve_agent_whitelist(data(), "ada", std::nullopt, place("to-data").string()));
  fs::create_directory_symlink(data().parent_path(), place("to-parent"));
  EXPECT_FALSE(resolve_agent_whitelist(data(), "ada", std::nullopt, place("to-parent").string()));
}

TEST_F(SessionWhitelist, HomeGrantsForMembersOfAHomeSession) {
  auto home = ws::ensure_home_workspace_sync("ada", std::nullopt);
  ASSERT_TRUE(home) << home.error();
  auto entry = ws::find_home_entry(data());
  ASSERT_TRUE(entry);
  fs::create_directories(place("docs"));
  fs::create_directories(place("music"));
  auto marker = ws::read_marker_sync(entry->last_known_path);
  ASSERT_TRUE(marker);
  marker->granted_paths = {place("docs").string(), place("gone").string(), place("music").string()};
  ASSERT_TRUE(ws::write_marker(entry->last_known_path, *marker));

  // Not a member: the scope stays, no grants.
  auto list = resolve_agent_whitelist(data(), "bob", home->workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->entries.size(), 1u);

  ASSERT_TRUE(ws::v1_add_workspace_member(home->workspace_id, "bob", std::string("read")));
  list = resolve_agent_whitelist(data(), "bob", home->workspace_id, std::nullopt);
  ASSERT_TRUE(list);
  // Scope (read), the membership (read), then the grants that exist, with the ceiling.
  ASSERT_EQ(list->entries.size(), 4u);
  EXPECT_EQ(list->entries[2], (PathAccess{place("docs"), M::Read}));
  EXPECT_EQ(list->entries[3], (PathAccess{place("music"), M::Read}));

  // Type compared exactly.
  EXPECT_TRUE(home_grant_union_for_pins("Home", "bob", {"bob"}, {place("docs").string()}).empty());
  EXPECT_EQ(home_grant_union_for_pins("home", "bob", {"bob"}, {place("docs").string()}).size(), 1u);
}

}  // namespace
}  // namespace quillmere::security
