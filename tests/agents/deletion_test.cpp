// Deleting agents with their traces, and deleting chat sessions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/agent_deletion.h"
#include "crypto/encrypted_file.h"
#include "support/temp_dir.h"
#include "agent_data_test.h"
#include "test_vault.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// Builds the JSON by pasting strings without escaping, so ids must be plain and `members` must
// itself be JSON array text. The fixed "2" in updated_at makes a rewrite visible, and extra_key
// shows whether unknown keys survive one.
std::string manifest(const std::string& id, const std::string& owner, const std::string& members) {
  return R"({"session_id":")" + id + R"(","agentname":")" + owner + R"(","label":"L","created_at":"1",)" +
         R"("updated_at":"2","extra_key":"kept","agent_members":)" + members + "}";
}

class AgentDeletion : public testing::AgentDataTest {
 protected:
  // Gives the path of a session's cached copy, which lies outside the session's folder and so has
  // to be removed separately. Nothing is created.
  fs::path cache(const char* id) const { return dd.data() / "instance/chats_cache" / (std::string(id) + ".json"); }
};

TEST_F(AgentDeletion, RemovesFolderAndEveryTrace) {
  add_agent("nova", R"({"agentname":"nova"})");
  write_file(agents() / "nova/memory/db", "x");
  add_agent("ivra");
  write_file(agents() / "ivra/IDENTITY/BONDS/nova.md", "bond");
  write_file(agents() / "ivra/IDENTITY/BONDS/nova_sharing.json", "{}");
  // A near miss: "novak" begins with "nova", so a purge that matched by prefix would delete
  // another agent's bond.
  write_file(agents() / "ivra/IDENTITY/BONDS/novak.md", "other");
  write_file(dd.data() / "user/USER/BONDS/nova.md", "bond");
  // Owned by the deleted agent, so the whole session goes, including its messages and its cached
  // copy.
  write_file(sessions() / "s-own/manifest.json", manifest("s-own", "nova", "[]"));
  write_file(sessions() / "s-own/messages.jsonl", "x");
  write_file(cache("s-own"), "{}");
  // A guest in another agent's session. The name is listed twice, and both entries must go while
  // the order of the others is kept: ivra, nova, veska, nova becomes ivra, veska.
  write_file(sessions() / "s-guest/manifest.json", manifest("s-guest", "ivra", R"(["ivra","nova","veska","nova"])"));
  // Removing the sole member leaves nothing, and then the agent_members key is dropped instead of
  // being kept as an empty array.
  write_file(sessions() / "s-only/manifest.json", manifest("s-only", "ivra", R"(["nova"])"));
  write_file(sessions() / "s-other/manifest.json", manifest("s-other", "ivra", R"(["ivra"])"));
  // Names nova as its agent but lacks the other manifest fields, such as session_id.
  write_file(sessions() / "s-broken/manifest.json", R"({"agentname":"nova"})");
  write_file(sessions() / "nova.json", R"({"agentname":"nova"})");
  const std::string other_before = read_file(sessions() / "s-other/manifest.json");

  std::vector<std::string> purged_workspaces;
  // The first purger records the names it gets, the second fails. The deletion must still succeed,
  // so a failing purger does not turn into an error of delete_agent.
  set_agent_trace_purgers({[&](const fs::path&, std::string_view n) { purged_workspaces.emplace_back(n); },
                           [](std::string_view) -> Result<std::size_t> { return fail("cache root unavailable"); }});
  ASSERT_TRUE(delete_agent(" nova "));
  // The first purger holds a reference to the local vector, so the purgers are replaced before the
  // test ends. Otherwise a later deletion in this process would write to a vector that is gone.
  set_agent_trace_purgers({});

  EXPECT_FALSE(fs::exists(agents() / "nova"));
  // One call, with the trimmed name: the spaces of " nova " must not reach the purgers.
  EXPECT_EQ(purged_workspaces, std::vector<std::string>{"nova"});
  EXPECT_FALSE(fs::exists(sessions() / "s-own"));
  EXPECT_FALSE(fs::exists(cache("s-own")));
  const auto guest = nlohmann::ordered_json::parse(read_file(sessions() / "s-guest/manifest.json"));
  EXPECT_EQ(guest["agent_members"], nlohmann::ordered_json::parse(R"(["ivra","veska"])"));
  EXPECT_EQ(guest["extra_key"], "kept");
  // A manifest that loses a member gets a new time, while s-other, which does not mention nova,
  // must stay byte for byte the same.
  EXPECT_NE(guest["updated_at"], "2");
  EXPECT_FALSE(nlohmann::ordered_json::parse(read_file(sessions() / "s-only/manifest.json")).contains("agent_members"));
  EXPECT_EQ(read_file(sessions() / "s-other/manifest.json"), other_before);
  EXPECT_TRUE(fs::exists(sessions() / "s-broken/manifest.json"));  // not a manifest: left alone
  EXPECT_TRUE(fs::exists(sessions() / "nova.json"));               // older plain form: left alone
  EXPECT_FALSE(fs::exists(agents() / "ivra/IDENTITY/BONDS/nova.md"));
  EXPECT_FALSE(fs::exists(agents() / "ivra/IDENTITY/BONDS/nova_sharing.json"));
  EXPECT_TRUE(fs::exists(agents() / "ivra/IDENTITY/BONDS/novak.md"));
  EXPECT_FALSE(fs::exists(dd.data() / "user/USER/BONDS/nova.md"));

  // Again: the folder is gone, the traces are purged again, and the call succeeds.
  write_file(dd.data() / "user/USER/BONDS/nova.md", "bond");
  EXPECT_TRUE(delete_agent("nova"));
  EXPECT_FALSE(fs::exists(dd.data() / "user/USER/BONDS/nova.md"));
}

TEST_F(AgentDeletion, RefusalsTouchNothing) {
  // The role in config.json makes this the system agent; the folder name plays no part.
  add_agent("sys", R"({"role":"system"})");
  add_agent("broken", "{not json");
  add_agent("team/agent-x");
  // Here team is an agent and also the namespace of team/agent-x, so removing its folder would
  // take the other agent with it.
  add_agent("team");
  add_agent("org");
  // Two levels below org, so the search for other agents has to look deeper than the direct
  // subfolders.
  add_agent("org/unit/agent-y");
  write_file(agents() / "plain/notes.txt", "keep");
  // A complete agent folder, refused for its name alone.
  add_agent("templates");
  // A session owned by the refused agent: the refusal must come before the traces are purged, or
  // this folder would be lost although the agent stays.
  write_file(sessions() / "s1/manifest.json", manifest("s1", "sys", "[]"));
  // The link leads to the root of the temporary tree. Following it would remove the tree itself,
  // which is why the "home" folder is checked at the end.
  fs::create_directory_symlink(dd.root(), agents() / "link");

  struct Case {
    const char* name;
    std::string error;
  } cases[] = {
      {"sys", "Cannot delete the system agent."},
      {"   ", "agentname cannot be empty."},
      {"team", "Cannot delete 'team': the folder holds other agents."},
      {"org", "Cannot delete 'org': the folder holds other agents."},
      {"plain", "Cannot delete 'plain': the folder holds no agent config.json."},
      {"templates", "Cannot delete 'templates': 'templates' is a reserved folder name."},
      {"link", "Cannot delete 'link': it is not an agent folder."},
  };
  for (const auto& c : cases) {
    auto r = delete_agent(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Badly formed names fail before the folder is looked at, with the message that quotes a sample
  // reference.
  for (const char* bad : {"../x", "_base", "Team", "a//b"}) {
    auto r = delete_agent(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("team/agent-x"), std::string::npos) << bad;
  }
  EXPECT_TRUE(fs::exists(agents() / "sys/config.json"));
  EXPECT_TRUE(fs::exists(sessions() / "s1"));
  EXPECT_TRUE(fs::exists(agents() / "team/agent-x/config.json"));
  EXPECT_TRUE(fs::exists(agents() / "plain/notes.txt"));
  EXPECT_TRUE(fs::exists(dd.root() / "home"));

  // A broken config.json does not stop the deletion of a real agent folder; a nested agent goes.
  EXPECT_TRUE(delete_agent("broken"));
  EXPECT_FALSE(fs::exists(agents() / "broken"));
  EXPECT_TRUE(delete_agent("team/agent-x"));
  EXPECT_FALSE(fs::exists(agents() / "team/agent-x"));
  // Deleting the nested agent must not remove its parent folder, which is an agent in its own
  // right.
  EXPECT_TRUE(fs::exists(agents() / "team/config.json"));
  EXPECT_TRUE(fs::exists(agents() / "org/unit/agent-y/config.json"));
}

// A config.json among an agent's own files (a project in Files, a site in .scratch) is no agent
// of its own and does not stop the deletion.
TEST_F(AgentDeletion, ConfigFilesAmongAgentFilesDoNotBlock) {
  add_agent("nova", R"({"agentname":"nova"})");
  // Compare org/unit/agent-y above, where a nested config.json does block. The search has to leave
  // out an agent's own folders, here Files, .scratch and References.
  write_file(agents() / "nova/Files/Generated/proj/config.json", "{}");
  write_file(agents() / "nova/.scratch/site/config.json", "{}");
  write_file(agents() / "nova/References/Images/config.json", "{}");
  ASSERT_TRUE(delete_agent("nova"));
  EXPECT_FALSE(fs::exists(agents() / "nova"));
}

TEST_F(AgentDeletion, DeleteChatSession) {
  // s1 exists both as a folder and as a plain file, old just as a file. The folder is preferred,
  // and the file is removed when there is no folder.
  write_file(sessions() / "s1/manifest.json", "{}");
  write_file(sessions() / "s1.json", "{}");
  write_file(sessions() / "old.json", "{}");
  write_file(cache("s1"), "{}");
  write_file(dd.data() / "user/secret.txt", "keep");

  ASSERT_TRUE(delete_chat_session("  s1 "));
  EXPECT_FALSE(fs::exists(sessions() / "s1"));
  EXPECT_TRUE(fs::exists(sessions() / "s1.json"));  // the folder only
  EXPECT_FALSE(fs::exists(cache("s1")));
  ASSERT_TRUE(delete_chat_session("old"));
  EXPECT_FALSE(fs::exists(sessions() / "old.json"));
  EXPECT_EQ(delete_chat_session("  ").error(), "session_id cannot be empty.");
  // Names that lead out of the sessions folder get the same "not found" answer as an unknown
  // session such as "ghost".
  EXPECT_EQ(delete_chat_session("../secret.txt").error(), "Session '../secret.txt' not found.");
  EXPECT_EQ(delete_chat_session("..").error(), "Session '..' not found.");
  // A NUL would cut the name short to "..", the parent of the sessions root.
  EXPECT_FALSE(delete_chat_session(std::string("..\0", 3)));
  EXPECT_TRUE(fs::exists(sessions()));
  EXPECT_EQ(delete_chat_session("ghost").error(), "Session 'ghost' not found.");
  EXPECT_TRUE(fs::exists(dd.data() / "user/secret.txt"));
}

// A sealed manifest cannot be read while the vault is locked: its session is neither removed
// nor rewritten by the purge.
TEST(AgentDeletionLocked, SealedManifestsAreLeftAlone) {
  TempDataDir dd;
  testing::TestVault vault(1);
  const fs::path m = dd.data() / "user/SESSIONS/s1/manifest.json";
  // The vault must still be open here, as the manifest is sealed on writing. It is locked
  // afterwards, so the purge meets a file it cannot read.
  ASSERT_TRUE(crypto::write_encrypted_file(m, manifest("s1", "nova", "[]")));
  vault.lock();
  const std::string sealed = read_file(m);
  purge_agent_sessions_sync(dd.located(), "nova");
  EXPECT_EQ(read_file(m), sealed);
  vault.unlock();
  purge_agent_sessions_sync(dd.located(), "nova");
  // The same call removes the session once the vault is open, which shows that the lock held it
  // back and not the content of the manifest.
  EXPECT_FALSE(fs::exists(m));
}

}  // namespace
}  // namespace quillmere::agents
