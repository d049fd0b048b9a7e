// Binding a chat to a workspace or a folder, and the interface's chat cache.
#include <gtest/gtest.h>

#include "chat_store/chat_cache.h"
#include "chat_store/session_commands.h"
#include "chat_store/session_files.h"
#include "crypto/blob.h"
#include "store_fixture.h"
#include "workspace_v1/paths.h"

namespace quillmere::chat_store {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// Binds one chat to a workspace or to a folder and reads the result back as the stored manifest,
// as change events and through the look-ups by id. The set-up needs its order: the base fixture
// first, then session s1 of agent ava, then a registry of w1 and w2 with ava a member of w1 only.
// Binds go through one helper that targets s1 and collects the event payloads in a shared list, so
// a refused bind shows as an unchanged manifest and no new event. The last test leaves bindings
// aside and checks the chat cache's id rule and sealing.
class Binding : public testing::StoreTest {
 protected:
  void SetUp() override {
    testing::StoreTest::SetUp();
    ASSERT_TRUE(ensure_chat_session({.session_id = "s1", .agentname = "ava", .label = {}, .workspace_scope = {}}).ok);
    // Two registered workspaces; the agent is a member of the first only.
    for (const char* ws : {"w1", "w2"}) fs::create_directories(data() / "ws" / ws / ".quillmere");
    // A workspace id is resolved through this registry, so each last_known_path has to name the
    // folder created above. A folder without an entry is not found, as w3 shows further down.
    write_file(workspace_v1::registry_path(located()),
               R"({"version":1,"entries":[{"workspace_id":"w1","last_known_path":")" + (data() / "ws/w1").string() +
                   R"(","last_accessed":"1"},{"workspace_id":"w2","last_known_path":")" + (data() / "ws/w2").string() +
                   R"(","last_accessed":"1"}]})");
    write_file(data() / "ws/w1/.quillmere/members.json", R"({"version":1,"members":[{"agentname":"ava","access":"read_write"}]})");
    // With w2 registered but its member list empty, a refused bind to it can only come from the
    // membership check.
    write_file(data() / "ws/w2/.quillmere/members.json", R"({"version":1,"members":[]})");
  }
  // Loads the manifest anew on each call, so an assertion sees what the last bind stored. The
  // result is dereferenced unchecked: s1 must exist and be readable.
  agents::SessionManifest manifest() { return *load_manifest(session_dir(located(), "ava", "s1")); }
  std::vector<nlohmann::json> events_;
  Status bind(std::optional<std::string> ws, std::optional<std::string> folder) {
    return set_chat_workspace_binding("s1", ws, folder, [&](const nlohmann::json& p) { events_.push_back(p); });
  }
};

TEST_F(Binding, BindsSwitchesAndRemembersTheLastWorkspace) {
  ASSERT_TRUE(bind("w1", std::nullopt));
  EXPECT_EQ(manifest().workspace_id, "w1");
  EXPECT_EQ(manifest().workspace_scope, "w1");
  ASSERT_TRUE(bind(std::nullopt, "/tmp/folder"));
  EXPECT_EQ(manifest().workspace_id, std::nullopt);
  EXPECT_EQ(manifest().last_workspace_id, "w1");
  EXPECT_EQ(manifest().ephemeral_folder_path, "/tmp/folder");
  // One event for each successful bind. The second, for the folder, carries a null workspace_id
  // and the remembered w1, but not the folder's path.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1], (nlohmann::json{{"last_workspace_id", "w1"}, {"session_id", "s1"}, {"workspace_id", nullptr}}));
  EXPECT_EQ(bind("w1", "/tmp/folder").error(),
            "A chat may bind to either a workspace (workspace_id) OR an ephemeral folder, not both.");
  EXPECT_EQ(set_chat_workspace_binding("nope", std::nullopt, std::nullopt, {}).error(), "Session not found: nope");
}

TEST_F(Binding, AWorkspaceMustBeRegisteredAndHaveTheAgentAsMember) {
  EXPECT_EQ(bind("unknown", std::nullopt).error(), "Workspace 'unknown' does not exist.");
  EXPECT_EQ(bind("w2", std::nullopt).error(), "Agent 'ava' is not a member of workspace 'w2'.");
  // Both refusals must come before anything is stored or announced.
  EXPECT_EQ(manifest().workspace_id, std::nullopt);
  EXPECT_TRUE(events_.empty());
}

TEST_F(Binding, LookUpsGiveTheStoredBindingAndTheBoundWorkspaceFolder) {
  const fs::path w1 = data() / "ws/w1";
  const fs::path w2 = data() / "ws/w2";
  // A readable but unbound session gives an empty binding, which differs from the nullopt given
  // for a bad id or a locked store.
  EXPECT_EQ(session_workspace_binding(located(), "ava", "s1"), WorkspaceBinding{});
  // Unbound: the fallback scope, trimmed, names the workspace; blanks name none.
  EXPECT_EQ(bound_workspace_folder(located(), "ava", "s1", " w2 "), w2);
  EXPECT_EQ(bound_workspace_folder(located(), "ava", std::nullopt, "w1"), w1);
  EXPECT_EQ(bound_workspace_folder(located(), "ava", std::nullopt, " \t "), std::nullopt);
  EXPECT_EQ(bound_workspace_folder(located(), "ava", std::nullopt, std::nullopt), std::nullopt);

  ASSERT_TRUE(bind("w1", std::nullopt));
  EXPECT_EQ(session_workspace_binding(located(), "ava", "s1"), (WorkspaceBinding{"w1", std::nullopt}));
  EXPECT_EQ(bound_workspace_folder(located(), "ava", "s1", "w2"), w1);  // the session's binding wins
  // Ids that are no plain component never reach the manifest, even when they lead to it.
  for (const char* id : {"../Chats/s1", "./s1", "", "..", "s1/", "s1\\x"}) {
    EXPECT_EQ(session_workspace_binding(located(), "ava", id), std::nullopt) << id;
    EXPECT_EQ(bound_workspace_folder(located(), "ava", id, std::nullopt), std::nullopt) << id;
  }
  for (const char* agent : {"bob", "../agents/ava", "ava/../ava", ""}) {
    EXPECT_EQ(session_workspace_binding(located(), agent, "s1"), std::nullopt) << agent;
    EXPECT_EQ(bound_workspace_folder(located(), agent, "s1", std::nullopt), std::nullopt) << agent;
  }

  // A bound workspace whose folder is gone gives nothing, not the fallback.
  fs::remove_all(w1);
  EXPECT_EQ(bound_workspace_folder(located(), "ava", "s1", "w2"), std::nullopt);

  // Moving to a folder works although the folder of w1, the workspace being left, was just
  // removed.
  ASSERT_TRUE(bind(std::nullopt, "/tmp/folder"));
  EXPECT_EQ(session_workspace_binding(located(), "ava", "s1"), (WorkspaceBinding{std::nullopt, "/tmp/folder"}));
  EXPECT_EQ(bound_workspace_folder(located(), "ava", "s1", std::nullopt), std::nullopt);  // never the ephemeral folder
  // A folder binding leaves the workspace unset, so the fallback counts again. Ava is no member of
  // w2; membership is checked on binding, not in this look-up.
  EXPECT_EQ(bound_workspace_folder(located(), "ava", "s1", "w2"), w2);

  // Locked: neither the manifest nor the workspace can be read.
  relock();
  EXPECT_EQ(session_workspace_binding(located(), "ava", "s1"), std::nullopt);
  // Without a session id no manifest is involved, so this shows that the lock stops the workspace
  // look-up too.
  EXPECT_EQ(bound_workspace_folder(located(), "ava", std::nullopt, "w2"), std::nullopt);
}

TEST_F(Binding, RegistryIdIsTrimmedAndMustBeRegistered) {
  EXPECT_EQ(registry_workspace_id_or_none(located(), " w1\n"), "w1");
  fs::create_directories(data() / "ws/w3");
  // The w3 folder exists on disk but has no registry entry, and the entry is what counts.
  EXPECT_EQ(registry_workspace_id_or_none(located(), "w3"), std::nullopt);
  EXPECT_EQ(registry_workspace_id_or_none(located(), "  "), std::nullopt);
  EXPECT_EQ(registry_workspace_id_or_none(located(), std::nullopt), std::nullopt);
}

// The cached text, "<none>" or "error: ...".
std::string cached(const std::string& id) {
  auto c = load_chat_cache(id);
  if (!c) return "error: " + c.error();
  // The placeholder keeps a missing entry apart from a stored empty text, which the last check of
  // the cache test relies on.
  return c->value_or("<none>");
}

TEST_F(Binding, ChatCacheAcceptsOnlySafeIdsAndSealsWhileUnlocked) {
  const std::string long_id(128, 'a');
  EXPECT_EQ(cached(long_id), "<none>");
  ASSERT_TRUE(save_chat_cache(long_id, "{\"tab\":1}"));
  EXPECT_EQ(cached(long_id), "{\"tab\":1}");
  EXPECT_TRUE(crypto::looks_sealed(read_file(data() / "instance/chats_cache" / (long_id + ".json"))));
  relock();
  // A sealed entry reads as absent while the vault is locked, not as an error.
  EXPECT_EQ(cached(long_id), "<none>");
  unlock();
  // One broken rule each: 129 characters (128 passed above), empty, a dot, a path step, a space,
  // and a letter outside ASCII.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a.b"), std::string("../x"),
                                 std::string("a b"), std::string("\xc3\xa9")}) {
    EXPECT_EQ(cached(bad), "error: Invalid session_id for cache path.") << bad;
    EXPECT_EQ(save_chat_cache(bad, "x").error(), "Invalid session_id for cache path.") << bad;
  }
  // Hyphen, digits and underscore are allowed, and an empty payload is stored as a real entry.
  ASSERT_TRUE(save_chat_cache("s-1_2", ""));
  EXPECT_EQ(cached("s-1_2"), "");
}

}  // namespace
}  // namespace quillmere::chat_store
