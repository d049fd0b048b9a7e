/*
 * Tests who belongs to a workspace, at what access level, and what each change leaves on disk. The
 * tests build small trees of workspaces with create and place, change them through the v1 calls,
 * and then read the result back by two routes: the members file in the workspace folder and the
 * index from agent to workspace ids. Both have to agree after a change, so many tests check the
 * two together. Others damage or replace a file by hand, lock the vault or hold a file lock, to
 * fix what is refused and what must stay byte for byte as it was.
 */
#include "workspace_v1/members.h"

#include <gtest/gtest.h>

#include <thread>

#include "fsio/path_lock.h"
#include "workspace_v1/agent_index.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/permissions.h"

namespace quillmere::workspace_v1 {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::Instance;

class Members : public Instance {
 protected:
  // Asks by folder and not by workspace id, so a check does not depend on the index the same tests
  // look at. No value means that the folder grants the agent nothing, which differs from Read.
  std::optional<MemberAccess> access(const fs::path& folder, const char* agent) {
    return lookup_member_access_in_folder(folder, agent);
  }
};

TEST_F(Members, AddingFollowsTheTreeUpwardWithReadWriteAncestors) {
  auto a = create(place("A"));
  auto b = create(place("B"), a.workspace_id);
  auto c = create(place("C"), b.workspace_id);
  // The level is trimmed before it is parsed and holds for the named workspace alone. The
  // ancestors B and A get read_write, whatever level was asked for on C.
  ASSERT_TRUE(v1_add_workspace_member(c.workspace_id, "ivra", std::string(" read ")));
  EXPECT_EQ(access(place("C"), "ivra"), MemberAccess::Read);
  EXPECT_EQ(access(place("B"), "ivra"), MemberAccess::ReadWrite);
  EXPECT_EQ(access(place("A"), "ivra"), MemberAccess::ReadWrite);
  // The comparison is sensitive to order: the root's id comes first and the named workspace last,
  // although the call started from C.
  EXPECT_EQ(agent_member_workspace_ids(located(), "ivra"),
            (std::vector<std::string>{a.workspace_id, b.workspace_id, c.workspace_id}));
  // An existing member keeps its level.
  ASSERT_TRUE(v1_add_workspace_member(c.workspace_id, "ivra", std::string("read_write")));
  EXPECT_EQ(access(place("C"), "ivra"), MemberAccess::Read);
  // The level is checked even though ivra is already a member and would keep the old one. Case
  // matters here, and the message repeats the refused text.
  auto bad = v1_add_workspace_member(c.workspace_id, "ivra", std::string("Read"));
  EXPECT_EQ(bad.error(), "Invalid access level 'Read'. Must be 'read' or 'read_write'.");
}

// A member is an agent reference; anything else (a path, a blank) is refused and nothing is written.
TEST_F(Members, AddingRefusesWhatIsNoAgentReference) {
  auto a = create(place("A"));
  auto b = create(place("B"), a.workspace_id);
  // Adding to B also writes A, so both files are recorded. A check made only after the walk had
  // reached the parent would leave a trace in one of them.
  const std::string before_a = read_file(place("A/.quillmere/members.json"));
  const std::string before_b = read_file(place("B/.quillmere/members.json"));
  // Covers climbing segments, empty and blank text, a slash at either end, an empty middle segment
  // and a capital letter. Unlike an access level, a name is not trimmed: "ivra " is refused, not
  // read as "ivra".
  for (const char* bad : {"../../etc", "", " ", "team/", "/ivra", "a//b", "Ivra", "ivra ", "x/../y"}) {
    auto st = v1_add_workspace_member(b.workspace_id, bad, std::nullopt);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error(), fmt::format("Invalid agent reference '{}'. Expected a name such as team/agent-x.", bad));
  }
  EXPECT_EQ(read_file(place("A/.quillmere/members.json")), before_a);
  EXPECT_EQ(read_file(place("B/.quillmere/members.json")), before_b);
  // A slash between two proper segments is allowed, and a missing level means read_write.
  ASSERT_TRUE(v1_add_workspace_member(b.workspace_id, "team/agent-x", std::nullopt));
  EXPECT_EQ(access(place("B"), "team/agent-x"), MemberAccess::ReadWrite);
}

TEST_F(Members, TreeWalksEndOnParentLoops) {
  auto a = create(place("A"));
  auto b = create(place("B"), a.workspace_id);
  // A hand-edited marker makes A a child of B: the parent links now form a loop.
  auto ma = read_marker_sync(place("A"));
  // Now A points to B and B to A, so a walk that stops only at a workspace without a parent would
  // never return.
  ma->parent_workspace_id = b.workspace_id;
  ASSERT_TRUE(persist_marker(located(), place("A"), *ma));
  // The way up is B, A and then B again; the walk has to notice the repeat, yet must still have
  // written A.
  ASSERT_TRUE(v1_add_workspace_member(b.workspace_id, "scout", std::nullopt));
  EXPECT_EQ(access(place("A"), "scout"), MemberAccess::ReadWrite);
  // The way down has the same loop from the other end: B is a child of A, and A a child of B. Both
  // must lose the agent before the walk ends.
  ASSERT_TRUE(v1_remove_workspace_member(a.workspace_id, "scout"));
  EXPECT_FALSE(access(place("A"), "scout"));
  EXPECT_FALSE(access(place("B"), "scout"));
}

TEST_F(Members, RemovingFollowsTheTreeDownward) {
  auto a = create(place("A"));
  auto b = create(place("B"), a.workspace_id);
  auto c = create(place("C"), b.workspace_id);
  ASSERT_TRUE(v1_add_workspace_member(c.workspace_id, "ivra", std::nullopt));
  // C hangs below A only through B, so the walk has to get past the deleted folder to reach C.
  fs::remove_all(place("B"));  // a descendant that cannot be written is passed over
  ASSERT_TRUE(v1_remove_workspace_member(a.workspace_id, "ivra"));
  EXPECT_FALSE(access(place("A"), "ivra"));
  EXPECT_FALSE(access(place("C"), "ivra"));
  // The index drops B as well, although no members file could be written there. Otherwise the
  // agent would stay listed in a folder that no longer exists.
  EXPECT_EQ(agent_member_workspace_ids(located(), "ivra"), std::vector<std::string>{});
  // Removing a non-member still writes the file, creating it when missing.
  fs::remove(place("A/.quillmere/members.json"));
  ASSERT_TRUE(v1_remove_workspace_member(a.workspace_id, "nobody"));
  EXPECT_EQ(read_file(place("A/.quillmere/members.json")), "{\n  \"version\": 1,\n  \"members\": []\n}");
}

TEST_F(Members, SetAccessAndListing) {
  auto w = create(place("W"));
  // The three stored forms of a member: a bare name, an object without a level and a full object.
  // The first two count as read_write.
  write_file(place("W/.quillmere/members.json"),
             R"({"version":1,"members":["scout",{"agentname":"ledger"},{"agentname":"x","access":"read"}]})");
  // Only scout has a usable display name. The empty one of ledger and the missing config of x both
  // fall back to the agent name.
  write_file(data() / "agents/scout/config.json", R"({"display_name":"Scout Bot"})");
  write_file(data() / "agents/ledger/config.json", R"({"display_name":""})");
  // The label is read from inside the workspace, unlike the display name, which comes from the
  // agent's own folder in the data directory. Members without this file list a null label.
  write_file(place("W/.quillmere/agents/x/JOBDESCRIPTION.meta.json"), R"({"label":"Archivist"})");
  auto list = v1_list_workspace_members(w.workspace_id);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->dump(),
            R"([{"access":"read_write","agentname":"scout","display_name":"Scout Bot","label":null},)"
            R"({"access":"read_write","agentname":"ledger","display_name":"ledger","label":null},)"
            R"({"access":"read","agentname":"x","display_name":"x","label":"Archivist"}])");
  ASSERT_TRUE(v1_set_workspace_member_access(w.workspace_id, "x", "read_write"));
  EXPECT_EQ(access(place("W"), "x"), MemberAccess::ReadWrite);
  // Setting a level never adds a member; an agent that is not in the file gives an error.
  auto none = v1_set_workspace_member_access(w.workspace_id, "ghost", "read");
  EXPECT_EQ(none.error(), "Agent 'ghost' is not a member of this workspace.");
  // Bare names are written back as objects.
  EXPECT_NE(read_file(place("W/.quillmere/members.json")).find("\"agentname\": \"scout\""), std::string::npos);
}

TEST_F(Members, AnUnreadableMembersFileGrantsNothingAndIsNeverReplaced) {
  auto w = create(place("W"));
  // The level "admin" does not exist, and one bad record makes the whole file unreadable instead
  // of being skipped.
  const std::string damaged = R"({"version":1,"members":[{"agentname":"ivra","access":"admin"}]})";
  write_file(place("W/.quillmere/members.json"), damaged);
  EXPECT_FALSE(access(place("W"), "ivra"));
  EXPECT_EQ(lookup_agent_file_access_v1(place("W"), "ivra"), "read_write");
  // All three calls run while the list is built, before the first check in the body. The
  // comparison after the loop therefore covers the adding, the removing and the level change at
  // once.
  for (auto st : {v1_add_workspace_member(w.workspace_id, "ivra", std::nullopt),
                  v1_remove_workspace_member(w.workspace_id, "ivra"),
                  v1_set_workspace_member_access(w.workspace_id, "ivra", "read")}) {
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("Refusing to overwrite"), std::string::npos) << st.error();
  }
  EXPECT_EQ(read_file(place("W/.quillmere/members.json")), damaged);
  auto list = v1_list_workspace_members(w.workspace_id);
  // Listing does not pass the damage on as an error; it succeeds with no members.
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST_F(Members, StaleIndexGivesNoAccessAndReadStaysRead) {
  auto w1 = create(place("W1"));
  auto w2 = create(place("W2"));
  ASSERT_TRUE(v1_add_workspace_member(w1.workspace_id, "ivra", std::string("read")));
  ASSERT_TRUE(v1_add_workspace_member(w2.workspace_id, "ivra", std::nullopt));
  // The members file of W2 loses the agent behind the index's back.
  write_file(place("W2/.quillmere/members.json"), R"({"version":1,"members":[]})");
  // This call confirms each indexed workspace against its members file, so W2 drops out although
  // the index still names it.
  auto access_list = list_agent_member_access_sync(located(), "ivra");
  ASSERT_EQ(access_list.size(), 1u);
  EXPECT_EQ(access_list[0], std::make_pair(place("W1").string(), MemberAccess::Read));
  // The paths come without that check: both workspaces are still given, W2 included.
  EXPECT_EQ(list_agent_member_paths_sync(located(), "ivra").size(), 2u);
  // The index stores agent names and workspace ids but no levels. The level therefore has to come
  // from elsewhere, and a plain default would turn ivra's read into read_write.
  auto from_index = members_from_reverse_index(located(), w1.workspace_id);
  ASSERT_EQ(from_index.size(), 1u);
  EXPECT_EQ(from_index[0], (MemberRecord{"ivra", MemberAccess::Read}));
}

TEST_F(Members, AddByTypeOnce) {
  create(place("H"), std::nullopt, std::string("home"));
  // The value tells whether the agent was added: true the first time, false when already a member.
  // A type without a workspace is an error and not false.
  EXPECT_EQ(add_member_to_workspace_by_type_sync(located(), "home", "ivra"), true);
  EXPECT_EQ(add_member_to_workspace_by_type_sync(located(), "home", "ivra"), false);
  EXPECT_EQ(add_member_to_workspace_by_type_sync(located(), "team", "ivra").error(), "No team workspace is registered yet.");
  EXPECT_EQ(agent_member_workspace_ids(located(), "ivra").size(), 1u);
}

TEST_F(Members, LockedVaultRefusesResolution) {
  create_account();
  unlock();
  auto w = create(place("W"));
  // The workspace has to be created while the vault is open. Once locked, its id cannot be
  // resolved to a folder, so the add fails before it touches the members file.
  lock();
  auto st = v1_add_workspace_member(w.workspace_id, "ivra", std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Vault locked — workspace registry not readable yet.");
  EXPECT_EQ(read_file(place("W/.quillmere/members.json")), "{\n  \"version\": 1,\n  \"members\": []\n}");
}

TEST_F(Members, PermissionsFileAndLookups) {
  auto w = create(place("W"));
  ASSERT_TRUE(v1_add_workspace_member(w.workspace_id, "rw", std::nullopt));
  ASSERT_TRUE(v1_add_workspace_member(w.workspace_id, "ro", std::string("read")));
  const fs::path f = place("W");
  ASSERT_TRUE(update_agent_permission_entry_v1(f, "rw", [](PermissionEntry& e) { e.file_access = "full"; }));
  EXPECT_EQ(read_file(permissions_marker_path(f)),
            "{\n  \"version\": 0,\n  \"entries\": {\n    \"rw\": {\n      \"file_access\": \"full\",\n"
            "      \"tool_rules\": [],\n      \"auto_approve\": null\n    }\n  }\n}");
  // The entry says full, but the member record of ro is read, and the lower of the two wins: the
  // lookup below gives read_only.
  ASSERT_TRUE(update_agent_permission_entry_v1(f, "ro", [](PermissionEntry& e) { e.file_access = "full"; }));
  ASSERT_TRUE(update_agent_permission_entry_v1(f, "rw", [](PermissionEntry& e) { set_permission_rule(e, "shell_*", "allow"); }));
  // A second rule for the same pattern replaces the first, so the lookup below finds one rule,
  // deny, and not two.
  ASSERT_TRUE(update_agent_permission_entry_v1(f, "rw", [](PermissionEntry& e) { set_permission_rule(e, "shell_*", "deny"); }));
  EXPECT_EQ(lookup_agent_file_access_v1(f, "rw"), "full");
  EXPECT_EQ(lookup_agent_file_access_v1(f, "ro"), "read_only");
  // Without a member record nothing caps the entry.
  EXPECT_EQ(lookup_agent_file_access_v1(f, "stranger"), "read_write");
  ASSERT_TRUE(update_agent_permission_entry_v1(f, "stranger", [](PermissionEntry& e) { e.file_access = "read_only"; }));
  EXPECT_EQ(lookup_agent_file_access_v1(f, "stranger"), "read_only");
  EXPECT_EQ(lookup_agent_permission_rules_v1(f, "rw"), (std::vector<PermissionRuleEntry>{{"shell_*", "deny"}}));
  EXPECT_FALSE(lookup_agent_auto_approve_v1(f, "rw"));
  ASSERT_TRUE(update_agent_permission_entry_v1(f, "rw", [](PermissionEntry& e) { delete_permission_rule(e, "shell_*"); }));
  EXPECT_TRUE(lookup_agent_permission_rules_v1(f, "rw").empty());

  // Without a version the file is unreadable. An update then fails and leaves the text alone, and
  // the lookup gives read_write, not the full that was stored before.
  write_file(permissions_marker_path(f), R"({"entries":{}})");
  EXPECT_FALSE(update_agent_permission_entry_v1(f, "rw", [](PermissionEntry& e) { e.auto_approve = true; }));
  EXPECT_EQ(read_file(permissions_marker_path(f)), R"({"entries":{}})");
  EXPECT_EQ(lookup_agent_file_access_v1(f, "rw"), "read_write");
}

TEST_F(Members, PurgeRewritesExactlyTheFilesWithTraces) {
  auto w1 = create(place("W1"));
  auto w2 = create(place("W2"));
  auto w3 = create(place("W3"));
  ASSERT_TRUE(v1_add_workspace_member(w1.workspace_id, "gone", std::nullopt));
  ASSERT_TRUE(v1_add_workspace_member(w2.workspace_id, "gone", std::nullopt));
  ASSERT_TRUE(v1_add_workspace_member(w3.workspace_id, "stay", std::nullopt));
  // W1 now carries two traces, a member record and a permission entry, W2 carries one and W3 none.
  ASSERT_TRUE(update_agent_permission_entry_v1(place("W1"), "gone", [](PermissionEntry& e) { e.auto_approve = true; }));
  // A needless rewrite with the same content would not show in the text, so the time of the last
  // write is compared.
  const auto untouched = fs::last_write_time(place("W3/.quillmere/members.json"));
  purge_agent_workspace_traces(located(), "gone");
  EXPECT_FALSE(access(place("W1"), "gone"));
  EXPECT_FALSE(access(place("W2"), "gone"));
  EXPECT_TRUE(read_permissions_file(place("W1")).entries.empty());
  // W2 never had a permissions file, and the purge must not create one.
  EXPECT_FALSE(fs::exists(permissions_marker_path(place("W2"))));
  EXPECT_EQ(fs::last_write_time(place("W3/.quillmere/members.json")), untouched);
  EXPECT_TRUE(agent_member_workspace_ids(located(), "gone").empty());
  EXPECT_EQ(agent_member_workspace_ids(located(), "stay").size(), 1u);
}

TEST_F(Members, PurgeNeverLosesAMemberAddedWhileItRuns) {
  auto w = create(place("W"));
  ASSERT_TRUE(v1_add_workspace_member(w.workspace_id, "gone", std::nullopt));
  const fs::path members = members_file_path(place("W"));
  // Declared outside the block so that it can be joined after the lock is released. Joining inside
  // the block would wait forever for a purge that itself waits for the lock.
  std::thread purge;
  {
    // Another writer holds the members file while the purge starts, and adds an agent.
    fsio::PathLock held(members);
    purge = std::thread([&] { purge_agent_workspace_traces(located(), "gone"); });
    // Gives the purge time to reach the lock. If it read the members before taking the lock, it
    // would hold the old list and write it back without "new".
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(write_json(members, MembersFile{1, {{"gone", MemberAccess::ReadWrite}, {"new", MemberAccess::Read}}}));
  }
  purge.join();
  EXPECT_FALSE(access(place("W"), "gone"));
  EXPECT_EQ(access(place("W"), "new"), MemberAccess::Read);
}

}  // namespace
}  // namespace quillmere::workspace_v1
