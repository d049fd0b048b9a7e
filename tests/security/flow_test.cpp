// Access control, grants, permissions and checkpoints through the headless command runner, as
// the window runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "crypto/auth_store.h"
#include "crypto/password.h"
#include "crypto/vault.h"
#include "security/audit_store.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::security {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Drives the headless command runner from outside and checks what it prints and answers. One test
// reads its command list; the other two send batches of calls through run_qm_invoke and read the
// answers by position, so answer i belongs to call i of the batch. Later batches build on what
// earlier ones left in the temporary data directory, such as the user, the workspace and the
// snapshots. The password test also unlocks a vault in the test process, to write audit records
// before the change and read them back after it.
constexpr std::string_view kCommands[] = {
    "get_home_grants", "set_home_grants", "list_grant_volumes", "list_os_grant_candidates", "get_grant_defaults",
    "list_ivra_audit_events", "checkpoint_snapshot_file", "checkpoint_snapshot_dir", "checkpoint_restore",
    "checkpoint_gc", "set_agent_file_access", "get_agent_file_access", "set_agent_permission_rule",
    "delete_agent_permission_rule", "list_agent_permission_rules", "set_agent_auto_approve", "get_agent_auto_approve"};

using quillmere::testing::call;

// Each expected name is searched for in the printed list, and its index may not be lower than that
// of the name before it. Other commands may stand between two of these, but no two of them may
// change places.
TEST(SecurityFlow, CommandsRegisteredInTableOrder) {
  FILE* pipe = ::popen((std::string(QM_INVOKE_PATH) + " --list 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  // A printed line of 512 characters or more would arrive in pieces and be stored as several
  // names.
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    // fgets keeps the newline, and with it no name would equal a table entry. The last line may
    // come without one, hence the test.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    names.push_back(s);
  }
  ::pclose(pipe);
  // Starting at zero with a greater-or-equal check lets the first name stand at index 0.
  size_t last = 0;
  for (std::string_view name : kCommands) {
    auto it = std::find(names.begin(), names.end(), name);
    ASSERT_NE(it, names.end()) << name;
    const size_t at = static_cast<size_t>(it - names.begin());
    EXPECT_GE(at, last) << name;  // the table above is in catalogue order
    last = at;
  }
}

TEST(SecurityFlow, PermissionsGrantsAndUndo) {
  quillmere::testing::TempDataDir dir;
  const fs::path work = dir.root() / "Work";
  const fs::path bin = dir.root() / "bin";
  fs::create_directories(bin);
  quillmere::testing::write_file(bin / "lsblk", "#!/bin/sh\necho '1 " + (dir.root() / "stick").string() + "'\n");
  ::chmod((bin / "lsblk").c_str(), 0755);
  fs::create_directories(dir.root() / "stick");
  // The fake bin folder goes in front so that its lsblk is found first, while the inherited PATH
  // stays behind it for everything else. It must be set before the runner starts, as a child
  // process takes its environment at launch.
  quillmere::testing::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
  fs::create_directories(dir.home() / "Documents");

  // Setup is a batch of its own because the calls of the next batch need the workspace id that
  // create_workspace answers with here.
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(), {
                      call("initialize_instance"),
                      call("complete_onboarding", {{"input",
                                                    {{"username", "ada"},
                                                     {"display_name", "Ada"},
                                                     {"password", "pw-1"},
                                                     {"home_add_system_agent", "ivra"}}}}),
                      call("ensure_home_workspace", {{"username", "ada"}}),
                      call("create_workspace", {{"workspaceFolder", work.string()}}),
                  });
  ASSERT_EQ(ran.answers.size(), 4u);
  ASSERT_TRUE(ran.answers[3].contains("ok")) << ran.answers[3].dump();
  const std::string ws = ran.answers[3]["ok"]["workspace_id"];
  // The text the undo must bring back, so it has to be on disk before the snapshot call of the
  // next batch.
  quillmere::testing::write_file(work / "notes.md", "before");

  // Login comes first in this batch. Order matters further down too: the rule is listed before it
  // is deleted, and the grants are read after they are set. The first three snapshot calls share
  // run-1, so a single restore covers what they recorded, while run-2 stays apart.
  ran = quillmere::testing::run_qm_invoke(
      dir.root(),
      {
          call("login", {{"password", "pw-1"}}),
          call("v1_add_workspace_member", {{"workspaceId", ws}, {"agentname", "scout"}}),
          call("set_agent_file_access", {{"workspaceId", ws}, {"agentname", "scout"}, {"fileAccess", "Full"}}),
          call("set_agent_file_access", {{"workspaceId", ws}, {"agentname", "scout"}, {"fileAccess", "full"}}),
          call("get_agent_file_access", {{"workspaceId", ws}, {"agentname", "scout"}}),
          call("set_agent_permission_rule",
               {{"workspaceId", ws}, {"agentname", "scout"}, {"pattern", "shell:*"}, {"action", "deny"}}),
          call("list_agent_permission_rules", {{"workspaceId", ws}, {"agentname", "scout"}}),
          call("delete_agent_permission_rule", {{"workspaceId", ws}, {"agentname", "scout"}, {"pattern", "shell:*"}}),
          call("set_agent_auto_approve", {{"workspaceId", ws}, {"agentname", "scout"}, {"enabled", true}}),
          call("get_agent_auto_approve", {{"workspaceId", ws}, {"agentname", "scout"}}),
          call("set_home_grants", {{"grantedPaths", {(dir.home() / "Documents").string()}}}),
          call("get_home_grants"),
          call("get_grant_defaults"),
          call("list_os_grant_candidates"),
          call("list_grant_volumes"),
          call("checkpoint_snapshot_file", {{"runId", "run-1"},
                                            {"absolutePath", (work / "notes.md").string()},
                                            {"agentId", "scout"},
                                            {"workspaceId", ws}}),
          call("checkpoint_snapshot_dir",
               {{"runId", "run-1"}, {"absolutePath", (work / "new/dir").string()}, {"agentId", "scout"}, {"workspaceId", ws}}),
          call("checkpoint_snapshot_file", {{"runId", "run-1"},
                                            {"absolutePath", (dir.data() / "user/settings/auth.json").string()},
                                            {"agentId", "scout"},
                                            {"workspaceId", ws}}),
          call("checkpoint_snapshot_file", {{"runId", "run-2"}, {"absolutePath", (work / "x").string()}}),
          call("list_ivra_audit_events", {{"req", {{"filter", {{"limit", 5}}}}}}),
      });
  // Stops here if a call was added or dropped, since the checks below rely on fixed positions.
  ASSERT_EQ(ran.answers.size(), 20u);
  const auto& a = ran.answers;
  // Levels are matched by exact case: "Full" is refused and quoted as sent, and the next call with
  // "full" succeeds.
  EXPECT_EQ(a[2]["error"], "Invalid file_access 'Full'. Must be 'read_only', 'read_write', or 'full'.");
  EXPECT_TRUE(a[3]["ok"].is_null()) << a[3].dump();
  EXPECT_EQ(a[4]["ok"], "full");
  // Call 7 deletes this rule, but the listing is call 6 and still shows it.
  EXPECT_EQ(a[6]["ok"], Json::parse(R"([{"action":"deny","pattern":"shell:*"}])"));
  EXPECT_EQ(a[9]["ok"], true);
  ASSERT_TRUE(a[10].contains("ok")) << a[10].dump();
  // Saved grants come back canonical, while the defaults checked next keep the path as it was put
  // together. The two strings differ when the temporary directory is reached through a link.
  EXPECT_EQ(a[11]["ok"]["granted_paths"], Json::array({fs::canonical(dir.home() / "Documents").string()}));
  EXPECT_EQ(a[12]["ok"], Json::array({(dir.home() / "Documents").string()}));
  // The candidates number six although Documents is the one folder created in this home.
  EXPECT_EQ(a[13]["ok"].size(), 6u);
  ASSERT_EQ(a[14]["ok"].size(), 1u) << a[14].dump();
  // The label is the last part of the path that the fake lsblk printed.
  EXPECT_EQ(a[14]["ok"][0]["label"], "stick");
  EXPECT_TRUE(a[15]["ok"].is_null()) << a[15].dump();
  // Neither new nor new/dir exists yet. The snapshot succeeds all the same, and the restore below
  // removes both.
  EXPECT_TRUE(a[16]["ok"].is_null()) << a[16].dump();
  EXPECT_NE(a[17]["error"].get<std::string>().find("instance data"), std::string::npos) << a[17].dump();
  // Without the session keys the snapshot is taken, bounded by the instance data alone.
  EXPECT_TRUE(a[18]["ok"].is_null()) << a[18].dump();
  // The outer ok belongs to the runner and the inner one to the command's own answer, so both
  // levels have to be read.
  EXPECT_EQ(a[19]["ok"]["ok"], true);

  // The run changes the file and makes the folders; undo puts everything back.
  quillmere::testing::write_file(work / "notes.md", "after");
  fs::create_directories(work / "new/dir");
  // The same run is restored twice on purpose: the first restore uses up its snapshots and the
  // second finds none.
  ran = quillmere::testing::run_qm_invoke(
      dir.root(), {call("checkpoint_restore", {{"runId", "run-1"}}), call("checkpoint_restore", {{"runId", "run-1"}}),
                   call("checkpoint_gc")});
  ASSERT_EQ(ran.answers.size(), 3u);
  // The file comes first, then the folders from the inside out: new/dir before new, the order in
  // which empty folders can be removed.
  EXPECT_EQ(ran.answers[0]["ok"],
            Json::array({(work / "notes.md").string(), (work / "new/dir").string(), (work / "new").string()}));
  EXPECT_EQ(ran.answers[1]["error"], "No checkpoint snapshot for this run.");
  EXPECT_EQ(ran.answers[2]["ok"], 1);
  EXPECT_EQ(quillmere::testing::read_file(work / "notes.md"), "before");
  EXPECT_FALSE(fs::exists(work / "new"));
}

// The program registers the file-operation audit log for re-keying: after a password change in
// the program, its sealed frames open under the new password.
TEST(SecurityFlow, PasswordChangeKeepsTheAuditLogReadable) {
  quillmere::testing::TempDataDir dir;
  auto ran = quillmere::testing::run_qm_invoke(
      dir.root(), {call("initialize_instance"),
                   call("complete_onboarding", {{"input", {{"username", "ada"}, {"display_name", "Ada"}, {"password", "pw-1"}}}})});
  ASSERT_TRUE(ran.answers.at(1).contains("ok")) << ran.answers.at(1).dump();

  // Reads the auth record afresh on each call, so the second key is derived with the salt stored
  // after the password change. It dereferences without checks and so needs the onboarding above to
  // have succeeded.
  auto key_for = [&](const char* password) {
    auto auth = crypto::read_auth(dir.data());
    return std::move(*crypto::derive_master_key(password, *crypto::decode_salt(auth->key_salt)));
  };
  auto vault = crypto::init_global_vault();
  // The sink below is given a data directory but no key, so the global vault has to be open before
  // the first append.
  vault->unlock(key_for("pw-1"));
  std::vector<FsAuditRecord> written;
  {
    // The inner scope ends the sink before the vault is locked and before the runner works on the
    // same log.
    PersistentAuditSink sink(dir.data());
    for (int i = 0; i < 3; ++i) {
      // The records differ in their first number and their path, so a lost, repeated or swapped
      // one shows up in the final comparison.
      written.push_back(FsAuditRecord{static_cast<std::uint64_t>(1000 + i), "ada", "s1", SnapshotId{},
                                      FsOpKind::Write, "/w/f" + std::to_string(i), Decision::Allow, std::nullopt});
      ASSERT_TRUE(sink.append_fs(written.back()));
    }
  }
  vault->lock();

  ran = quillmere::testing::run_qm_invoke(
      dir.root(), {call("login", {{"password", "pw-1"}}),
                   call("change_password", {{"oldPassword", "pw-1"}, {"newPassword", "pw-2"}})});
  ASSERT_EQ(ran.answers.at(1), Json({{"ok", nullptr}})) << ran.answers.at(1).dump();

  // From here on only the key of the new password is in the vault, so a record still sealed under
  // the old one could not be read.
  vault->unlock(key_for("pw-2"));
  std::vector<FsAuditRecord> read;
  auto scan = scan_audit_log(audit_path(dir.located()), [&](std::uint64_t, const FsAuditRecord& r) { read.push_back(r); });
  vault->lock();
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->intact);
  EXPECT_EQ(scan->unreadable, 0u);
  // Comparing whole vectors checks the number and order of the records as well as their content.
  EXPECT_EQ(read, written);
}

}  // namespace
}  // namespace quillmere::security
