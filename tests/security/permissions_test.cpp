// The agent permission commands over a real workspace's permissions.json.
#include <gtest/gtest.h>

#include "security/permission_commands.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/members.h"
#include "workspace_v1/paths.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
namespace ws = workspace_v1;
using quillmere::testing::read_file;

// Exercises the permission commands on a real workspace and looks at permissions.json both through
// the getters and as raw text. SetUp creates the workspace and adds ada as a member, without that
// file being written. The tests then follow the settings from refused input through changes and
// deletions to the access level a member ends up with, and cover unknown workspaces, a file that
// does not read and parallel writers.
class Permissions : public ws::testing::Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    m_ = create(place("w"));
    ASSERT_TRUE(ws::v1_add_workspace_member(m_.workspace_id, "ada", std::nullopt));
  }
  std::string file() { return read_file(ws::permissions_marker_path(place("w"))); }
  ws::WorkspaceMarker m_;
};

TEST_F(Permissions, ValidationComesFirst) {
  // Near misses of valid levels: input is neither trimmed nor folded to lower case before it is
  // compared.
  for (const char* bad : {"READ_ONLY", " full", "full ", "", "none"}) {
    auto r = set_agent_file_access(m_.workspace_id, "ada", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Invalid file_access '") + bad + "'. Must be 'read_only', 'read_write', or 'full'.");
  }
  // Both the pattern and the action are wrong here, and the error names the pattern, so that is
  // checked first.
  EXPECT_EQ(set_agent_permission_rule(m_.workspace_id, "ada", "  \t", "ALLOW").error(), "Rule pattern must not be empty.");
  EXPECT_EQ(set_agent_permission_rule(m_.workspace_id, "ada", "x", "Allow").error(),
            "Invalid rule action 'Allow'. Must be 'allow' or 'deny'.");
  // The file still does not exist, so the refusals above wrote nothing.
  EXPECT_FALSE(fs::exists(ws::permissions_marker_path(place("w"))));
  EXPECT_TRUE(is_valid_level("full"));
  EXPECT_FALSE(is_valid_rule_action("deny "));
}

TEST_F(Permissions, SettingsRoundTrip) {
  // With nothing stored the level reads as read_write, while auto-approve reads as unset, which is
  // not the same as the false stored below.
  EXPECT_EQ(get_agent_file_access(m_.workspace_id, "ada"), Result<std::optional<std::string>>("read_write"));
  EXPECT_EQ(get_agent_auto_approve(m_.workspace_id, "ada"), Result<std::optional<bool>>(std::nullopt));
  ASSERT_TRUE(set_agent_file_access(m_.workspace_id, "ada", "full"));
  ASSERT_TRUE(set_agent_auto_approve(m_.workspace_id, "ada", false));
  ASSERT_TRUE(set_agent_permission_rule(m_.workspace_id, "ada", "shell:*", "deny"));
  // The leading space makes this a different pattern. Only the test for emptiness ignores blanks;
  // the pattern is kept as given.
  ASSERT_TRUE(set_agent_permission_rule(m_.workspace_id, "ada", " shell:*", "allow"));
  ASSERT_TRUE(set_agent_permission_rule(m_.workspace_id, "ada", "shell:*", "allow"));
  EXPECT_EQ(get_agent_file_access(m_.workspace_id, "ada"), Result<std::optional<std::string>>("full"));
  EXPECT_EQ(get_agent_auto_approve(m_.workspace_id, "ada"), Result<std::optional<bool>>(false));
  auto rules = list_agent_permission_rules(m_.workspace_id, "ada");
  ASSERT_TRUE(rules);
  // Setting "shell:*" again changed its action from deny to allow in place. It stays first,
  // although the pattern with the space would sort before it.
  EXPECT_EQ(*rules, nlohmann::json::parse(R"([{"pattern":"shell:*","action":"allow"},{"pattern":" shell:*","action":"allow"}])"));
  // Deleting a pattern that has no rule succeeds and leaves the others alone.
  ASSERT_TRUE(delete_agent_permission_rule(m_.workspace_id, "ada", "nothing"));
  ASSERT_TRUE(delete_agent_permission_rule(m_.workspace_id, "ada", "shell:*"));
  EXPECT_EQ(list_agent_permission_rules(m_.workspace_id, "ada")->size(), 1u);
  EXPECT_NE(file().find("\"version\": 0"), std::string::npos);

  // A "read" member reads as read_only whatever is stored.
  ASSERT_TRUE(ws::v1_set_workspace_member_access(m_.workspace_id, "ada", "read"));
  EXPECT_EQ(get_agent_file_access(m_.workspace_id, "ada"), Result<std::optional<std::string>>("read_only"));
  // The stored level is still full: the member's access limits what is read and does not rewrite
  // the file.
  EXPECT_NE(file().find("\"full\""), std::string::npos);
}

TEST_F(Permissions, AnAgentThatIsNoMemberHasALevelToo) {
  EXPECT_EQ(get_agent_file_access(m_.workspace_id, "bea"), Result<std::optional<std::string>>("read_write"));
  // Settings are stored by agent name with no check for membership.
  ASSERT_TRUE(set_agent_file_access(m_.workspace_id, "bea", "full"));
  EXPECT_EQ(get_agent_file_access(m_.workspace_id, "bea"), Result<std::optional<std::string>>("full"));
}

TEST_F(Permissions, UnknownWorkspaceAndUnreadableFile) {
  // Reads on an unknown workspace answer with nothing or an empty list, whereas a change is an
  // error.
  EXPECT_EQ(get_agent_file_access("nope", "ada"), Result<std::optional<std::string>>(std::nullopt));
  EXPECT_EQ(list_agent_permission_rules("nope", "ada"), Result<nlohmann::json>(nlohmann::json::array()));
  EXPECT_EQ(set_agent_auto_approve("nope", "ada", true).error(), "Workspace not found: nope");
  // A permissions file that does not read is never replaced.
  quillmere::testing::write_file(ws::permissions_marker_path(place("w")), "{\"entries\":{}}");
  EXPECT_FALSE(set_agent_file_access(m_.workspace_id, "ada", "full"));
  EXPECT_EQ(file(), "{\"entries\":{}}");
  // Concurrent changes are not lost.
  fs::remove(ws::permissions_marker_path(place("w")));
  std::vector<std::thread> threads;
  // Eight threads each add their own pattern to the same file. If two could read the same state
  // before writing, one rule would overwrite the other and the count would fall below 8. The index
  // is captured by value because the loop goes on changing it.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { EXPECT_TRUE(set_agent_permission_rule(m_.workspace_id, "ada", "p" + std::to_string(i), "allow")); });
  // Joining before the count makes sure the last write is done.
  for (auto& t : threads) t.join();
  EXPECT_EQ(list_agent_permission_rules(m_.workspace_id, "ada")->size(), 8u);
}

}  // namespace
}  // namespace quillmere::security
