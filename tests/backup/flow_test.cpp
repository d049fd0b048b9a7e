// A backup made by one instance restores into a fresh one, through the program's own command
// table: the restored instance opens with the first one's password and shows its chats.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::backup {
namespace {

using Json = nlohmann::json;
using quillmere::testing::call;
namespace fs = std::filesystem;

// The username doubles as the display name. The request is wrapped in an "input" object, unlike
// the chat commands below, which go through chat() and its "req" wrapper. The agent "ivra" added
// here is the one the chat session is later opened with.
Json onboarding(const std::string& username, const std::string& password) {
  return call("complete_onboarding", {{"input",
                                       {{"username", username},
                                        {"display_name", username},
                                        {"password", password},
                                        {"home_add_system_agent", "ivra"}}}});
}
Json chat(const char* cmd, Json req) { return call(cmd, {{"req", std::move(req)}}); }

// Walks the captured stderr lines in order, so back() on the result is the last event sent. The
// is_object() test has to come first, because value() throws on JSON that is not an object.
// Payloads come back as dumped text, which callers parse again.
std::vector<std::string> events_named(const quillmere::testing::QmInvokeRun& run, const std::string& name) {
  std::vector<std::string> out;
  for (const Json& line : run.stderr_lines)
    if (line.is_object() && line.value("event", "") == name) out.push_back(line["payload"].dump());
  return out;
}

TEST(BackupFlow, ABackupRestoresIntoAFreshInstance) {
  // Checked first, so that a command absent from the table shows up here and not as a puzzling
  // answer further down.
  ASSERT_TRUE(quillmere::testing::qm_invoke_lists({"backup_create", "backup_cancel_export", "backup_list_recent",
                                                   "backup_inspect", "backup_restore", "uninstall_get_declaration",
                                                   "uninstall_set_declaration"}));
  quillmere::testing::TempDataDir first;
  quillmere::testing::TempDataDir second;
  // The archive lies in the root, beside the data directory and not in it, so it is no part of the
  // tree being backed up.
  const fs::path archive = first.root() / "moving.zip";
  quillmere::testing::ScopedEnv use_first("QUILLMERE_DATA_DIR", first.data().string());
  // Answers are read by position: 5 is backup_create, 6 backup_list_recent, 7 backup_inspect. A
  // command inserted earlier in this list shifts those indexes. The chat must be stored before
  // backup_create, or the archive would hold no messages to look for later.
  auto made = quillmere::testing::run_qm_invoke(
      first.root(),
      {onboarding("ada", "pw-ada"), call("finish_onboarding"),
       chat("ensure_chat_session", {{"session_id", "s1"}, {"agent_id", "ivra"}, {"label", "Trip"}}),
       chat("persist_user_message", {{"session_id", "s1"}, {"content", "Pack the maps"}, {"id", "u1"}}),
       chat("persist_assistant_message", {{"session_id", "s1"}, {"content", "Packed."}, {"id", "a1"}}),
       call("backup_create", {{"targetPath", archive.string()}}), call("backup_list_recent"),
       call("backup_inspect", {{"archivePath", archive.string()}}),
       call("uninstall_set_declaration", {{"purgeData", false}, {"purgeWorkspaces", false}})});
  // Both checks must stop the test, since the fixed indexes below are meaningless for a run that
  // ended early.
  ASSERT_EQ(made.status, 0);
  ASSERT_EQ(made.answers.size(), 9u);
  const Json& result = made.answers[5]["ok"];
  ASSERT_TRUE(result.is_object()) << made.answers[5];
  EXPECT_GT(result["entry_count"].get<int>(), 3);
  EXPECT_EQ(made.answers[6]["ok"][0]["path"], result["archive_path"]) << made.answers[6];
  const Json& manifest = made.answers[7]["ok"];
  EXPECT_EQ(manifest["format_version"], 1);
  EXPECT_EQ(manifest["identity"]["username"], "ada") << manifest["identity"];
  // The count answered by backup_create and the list read back out of the archive must agree.
  EXPECT_EQ(manifest["entries"].size(), result["entry_count"]);
  for (const Json& entry : manifest["entries"]) {
    EXPECT_NE(entry["path"], "user/settings/secrets.enc");
    EXPECT_NE(entry["path"], "uninstall.json");
  }
  const auto progress = events_named(made, "backup-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(Json::parse(progress.back())["phase"], "done");

  // From here on the runs work on the second directory. This guard is declared after use_first and
  // so is destroyed before it.
  quillmere::testing::ScopedEnv use_second("QUILLMERE_DATA_DIR", second.data().string());
  // Bob is onboarded first so that there is an instance to replace. The same archive is then
  // offered twice, first unconfirmed (answer 2), then confirmed (answer 3).
  auto restored = quillmere::testing::run_qm_invoke(
      second.root(), {onboarding("bob", "pw-bob"), call("finish_onboarding"),
                      call("backup_restore", {{"archivePath", archive.string()}, {"confirm", false}}),
                      call("backup_restore", {{"archivePath", archive.string()}, {"confirm", true}}),
                      call("is_session_unlocked")});
  ASSERT_EQ(restored.status, 0);
  ASSERT_EQ(restored.answers.size(), 5u);
  EXPECT_EQ(restored.answers[2]["error"], "The restore requires an explicit confirmation.");
  EXPECT_EQ(restored.answers[3], (Json{{"ok", nullptr}})) << restored.answers[3];
  // The restore ended the session of the replaced instance.
  EXPECT_EQ(restored.answers[4], (Json{{"ok", false}}));
  const auto steps = events_named(restored, "restore-progress");
  // A restore reports two steps per manifest entry, so 5 entries would give 10 events, the last
  // with "done" at 10.
  ASSERT_EQ(steps.size(), 2 * manifest["entries"].size());
  EXPECT_EQ(Json::parse(steps.back())["done"], steps.size());

  // A separate run reads what the restore left on disk. Bob's password is tried first and must
  // fail, which shows that his account was replaced and not merged. Ada's login then has to come
  // before the chat is loaded.
  auto opened = quillmere::testing::run_qm_invoke(
      second.root(), {call("login", {{"password", "pw-bob"}}), call("login", {{"password", "pw-ada"}}),
                      call("get_login_info"), chat("load_chat_session", {{"session_id", "s1"}}),
                      chat("load_chat_session_page", {{"session_id", "s1"}, {"offset", 0}, {"limit", 10}}),
                      call("uninstall_get_declaration")});
  ASSERT_EQ(opened.status, 0);
  ASSERT_EQ(opened.answers.size(), 6u);
  EXPECT_EQ(opened.answers[0], (Json{{"ok", false}}));
  EXPECT_EQ(opened.answers[1], (Json{{"ok", true}}));
  EXPECT_EQ(opened.answers[2]["ok"]["username"], "ada");
  EXPECT_EQ(opened.answers[3]["ok"]["data"]["label"], "Trip") << opened.answers[3];
  const Json messages = opened.answers[4]["ok"]["data"]["messages"];
  // The size must hold before messages 0 and 1 are read; they come in the order in which they were
  // stored.
  ASSERT_EQ(messages.size(), 2u) << opened.answers[4];
  EXPECT_EQ(messages[0]["content"], "Pack the maps");
  EXPECT_EQ(messages[1]["content"], "Packed.");
  // The uninstall declaration belongs to the machine, never to a backup.
  EXPECT_EQ(opened.answers[5]["ok"]["declaration"]["purge_data"], true);
}

}  // namespace
}  // namespace quillmere::backup
