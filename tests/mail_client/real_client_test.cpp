// The real mail client, run headless on a fresh profile with the add-on this program provisions:
// it links to the bridge with the install's token, and the agents' tools read its accounts,
// folders through it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "mail_bridge/bridge.h"
#include "mail_client/provision.h"
#include "real_client.h"
#include "mail_tools/plugin.h"
#include "support/temp_dir.h"

namespace quillmere::mail_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using quillmere::testing::write_file;

// A local-folders account with an Inbox of two messages (the messages of a real IMAP server are
// read in real_server_test.cpp).
void prepare_local_profile(const fs::path& home, const fs::path& profile) {
  testing::prepare_profile(home, profile,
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

class RealClient : public testing::RealClient {
 protected:
  void SetUp() override {
    testing::RealClient::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    prepare_local_profile(dir_.home(), profile_);
  }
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
  grant("ivra", account, "read");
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
