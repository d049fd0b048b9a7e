// The real mail client, run headless on a fresh profile with the add-on this program provisions:
// it links to the bridge with the install's token, and the agents' tools read its accounts,
// folders and a fixture mailbox through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "mail_bridge/bridge.h"
#include "mail_bridge/token.h"
#include "mail_client/detect.h"
#include "mail_client/provision.h"
#include "mail_tools/plugin.h"
#include "support/temp_dir.h"

namespace quillmere::mail_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using quillmere::testing::write_file;

constexpr const char* kClient = "/usr/bin/thunderbird";

// A local-folders account with an Inbox of two messages (the headless client lists the folder
// but does not index a mailbox file it did not write, so the messages are not read here), and the profile
// settings a test profile needs: the copied add-on enabled and its background started without a
// window.
void prepare_profile(const fs::path& home, const fs::path& profile) {
  write_file(home / ".thunderbird" / "profiles.ini", "[Profile0]\nName=test\nIsRelative=1\nPath=test.default\nDefault=1\n");
  write_file(profile / "user.js",
             "user_pref(\"extensions.autoDisableScopes\", 0);\n"
             "user_pref(\"extensions.webextensions.background-delayed-startup\", false);\n"
             "user_pref(\"mail.shell.checkDefaultClient\", false);\n"
             "user_pref(\"mail.provider.suppress_dialog_on_startup\", true);\n"
             "user_pref(\"mailnews.start_page.enabled\", false);\n"
             "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
             "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
             "user_pref(\"mail.accountmanager.localfoldersserver\", \"server1\");\n"
             "user_pref(\"mail.account.account1.server\", \"server1\");\n"
             "user_pref(\"mail.server.server1.type\", \"none\");\n"
             "user_pref(\"mail.server.server1.hostname\", \"Local Folders\");\n"
             "user_pref(\"mail.server.server1.name\", \"Local Folders\");\n"
             "user_pref(\"mail.server.server1.userName\", \"nobody\");\n"
             "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]Mail/Local Folders\");\n");
  write_file(profile / "Mail" / "Local Folders" / "Inbox",
             "From ann@x.example Mon Jan  2 09:00:00 2026\n"
             "From: Ann <ann@x.example>\nTo: me@home.example\nSubject: Older\n"
             "Date: Mon, 02 Jan 2026 09:00:00 +0000\nMessage-ID: <older@x.example>\n\nfirst\n\n"
             "From bob@x.example Tue Jan  3 09:00:00 2026\n"
             "From: Bob <bob@x.example>\nTo: me@home.example\nSubject: Newer\n"
             "Date: Tue, 03 Jan 2026 09:00:00 +0000\nMessage-ID: <newer@x.example>\n\nsecond\n\n");
}

class RealClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kClient)) GTEST_SKIP() << "the mail client is not installed (scripts/install-deps.sh installs it)";
    profile_ = dir_.home() / ".thunderbird" / "test.default";
    prepare_profile(dir_.home(), profile_);
    token_ = mail_bridge::load_or_create_token(dir_.located());
    ASSERT_TRUE(token_);
    // A killed client's connection is noticed by the silence: a short one keeps the test short.
    mail_bridge::start(nullptr, mail_bridge::BridgeOptions{.port = 0,
                                                           .token = [t = *token_] { return std::optional(t); },
                                                           .dead_peer_after = 3s});
    ASSERT_NE(mail_bridge::port(), 0);
    set_bundled_dir(QM_ADDON_DIR);
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(-child_, SIGKILL);
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    mail_bridge::stop();
  }
  void launch() {
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setpgid(0, 0);
      if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      const std::string p = profile_.string();
      ::execl(kClient, kClient, "--headless", "--profile", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(child_, child_);
  }
  bool linked_within(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (mail_bridge::is_connected()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  quillmere::testing::TempDataDir dir_;
  fs::path profile_;
  std::optional<std::string> token_;
  pid_t child_ = -1;
};

TEST_F(RealClient, TheProvisionedAddOnLinksAndTheToolsReadTheMailbox) {
  auto outcome = provision_live(dir_.home(), Stamp{token_, mail_bridge::port()});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(to_json(*outcome), "provisioned");
  launch();
  ASSERT_TRUE(linked_within(90s)) << "the client did not link to the bridge";
  EXPECT_EQ(mail_bridge::hello_snapshot()["tb_version"].get<std::string>().substr(0, 1).find_first_of("0123456789"), 0u);

  auto accounts = mail_bridge::command("accounts_list", json::object());
  ASSERT_TRUE(accounts) << accounts.error();
  ASSERT_TRUE(accounts->is_array() && !accounts->empty()) << accounts->dump();
  const std::string account = (*accounts)[0]["id"];

  // An agent granted that account reads it through its tools.
  write_file(dir_.data() / "agents" / "ivra" / "plugin_bindings.json",
             json{{"bindings", json::array({{{"plugin_id", "thunderbird"}, {"enabled", true},
                                              {"config", {{"accounts", {{account, "read"}}}}}}})}}
                 .dump());
  auto listed = mail_tools::execute_tool("mail_list_accounts", json::object(), "ivra", std::nullopt).second;
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["accounts"].size(), 1u) << listed->dump();
  EXPECT_EQ((*listed)["accounts"][0]["tier"], "read");

  // The client finds the account's folders on disk shortly after it starts.
  std::string inbox;
  Result<json> folders = fail("not asked");
  for (int attempt = 0; attempt < 100 && inbox.empty(); ++attempt) {
    if (attempt) std::this_thread::sleep_for(200ms);
    folders = mail_tools::execute_tool("mail_list_folders", {{"account_id", account}}, "ivra", std::nullopt).second;
    ASSERT_TRUE(folders) << folders.error();
    for (const auto& f : (*folders)["folders"])
      if (f["name"] == "Inbox") inbox = f["id"];
  }
  ASSERT_FALSE(inbox.empty()) << folders->dump();

  // Another account's id is refused by the add-on itself, whatever the program asks.
  auto foreign = mail_bridge::command("list_messages", {{"expected_account_id", "account999"}, {"folder_id", inbox}, {"limit", 5}});
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().find("not in account"), std::string::npos) << foreign.error();
}

TEST_F(RealClient, AnAddOnWithAnotherTokenNeverLinks) {
  ASSERT_TRUE(provision_live(dir_.home(), Stamp{std::string(64, '0'), mail_bridge::port()}));
  launch();
  EXPECT_FALSE(linked_within(20s));
}

}  // namespace
}  // namespace quillmere::mail_client
