// The real mail client against a real IMAP server and an SMTP sink, driven only through the
// agents' mail tools: a fixture message listed and read (headers, body, its attachment saved to
// the agent's files), a reply draft the server stores threaded, and sends arriving at the sink.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "crypto/base64.h"
#include "mail_bridge/bridge.h"
#include "mail_client/provision.h"
#include "mail_duty/thread_claims.h"
#include "mail_servers.h"
#include "mail_tools/plugin.h"
#include "real_client.h"
#include "support/temp_dir.h"

namespace quillmere::mail_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// A reply to a thread of two: its own id, the message it answers and the thread's root.
const std::string kFixture =
    "Return-Path: <ann@x.example>\r\n"
    "From: Ann Example <ann@x.example>\r\n"
    "To: Me <me@home.example>\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Mon, 02 Jan 2026 09:00:00 +0000\r\n"
    "Message-ID: <figures-2@x.example>\r\n"
    "In-Reply-To: <figures-1@x.example>\r\n"
    "References: <figures-1@x.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "The figures are attached. Gr\xC3\xBC\xC3\x9F""e\r\n"
    "--b1\r\n"
    "Content-Type: text/csv; name=\"figures.csv\"\r\n"
    "Content-Disposition: attachment; filename=\"figures.csv\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n" +
    quillmere::crypto::base64_encode(std::string("quarter,total\nQ4,1234\n")) +
    "\r\n"
    "--b1--\r\n";

// An IMAP account on the test server (the server greets as logged in, so the profile holds no
// password) that logs in and fetches at start-up and keeps messages for offline use, its drafts
// and sent copies in the server's folders, and the SMTP sink as its outgoing server.
std::string imap_prefs(std::uint16_t imap, std::uint16_t smtp) {
  const std::string server = "imap://tester@127.0.0.1";
  std::string prefs;
  // The value is written exactly as given, so strings must go through text() first while numbers
  // and booleans go in bare: pref("mail.identity.id1.fcc", "true") appends
  // user_pref("mail.identity.id1.fcc", true); and a line break.
  auto pref = [&](const std::string& name, const std::string& value) {
    prefs += "user_pref(\"" + name + "\", " + value + ");\n";
  };
  // Only adds the quotes and escapes nothing, so a value must hold no quote or backslash of its
  // own.
  auto text = [](const std::string& s) { return "\"" + s + "\""; };
  // The records refer to one another by these ids: account2 names server2 and id1, and id1 names
  // smtp1. Renaming an id in one pref and not in the others would break that chain.
  pref("mail.accountmanager.accounts", text("account1,account2"));
  pref("mail.accountmanager.defaultaccount", text("account2"));
  pref("mail.accountmanager.localfoldersserver", text("server1"));
  pref("mail.account.account1.server", text("server1"));
  pref("mail.server.server1.type", text("none"));
  pref("mail.server.server1.hostname", text("Local Folders"));
  pref("mail.server.server1.name", text("Local Folders"));
  pref("mail.server.server1.userName", text("nobody"));
  pref("mail.server.server1.directory-rel", text("[ProfD]Mail/Local Folders"));
  pref("mail.account.account2.server", text("server2"));
  pref("mail.account.account2.identities", text("id1"));
  pref("mail.server.server2.type", text("imap"));
  pref("mail.server.server2.hostname", text("127.0.0.1"));
  pref("mail.server.server2.port", std::to_string(imap));
  pref("mail.server.server2.userName", text("tester"));
  pref("mail.server.server2.name", text("Work"));
  pref("mail.server.server2.socketType", "0");
  pref("mail.server.server2.authMethod", "3");
  pref("mail.server.server2.login_at_startup", "true");
  pref("mail.server.server2.check_new_mail", "true");
  pref("mail.server.server2.offline_download", "true");
  pref("mail.server.server2.directory-rel", text("[ProfD]ImapMail/127.0.0.1"));
  pref("mail.identity.id1.useremail", text("me@home.example"));
  pref("mail.identity.id1.fullName", text("Me"));
  pref("mail.identity.id1.smtpServer", text("smtp1"));
  pref("mail.identity.id1.draft_folder", text(server + "/Drafts"));
  pref("mail.identity.id1.fcc_folder", text(server + "/Sent"));
  pref("mail.identity.id1.fcc", "true");
  pref("mail.identity.id1.compose_html", "false");
  pref("mail.smtpservers", text("smtp1"));
  pref("mail.smtp.defaultserver", text("smtp1"));
  pref("mail.smtpserver.smtp1.hostname", text("127.0.0.1"));
  pref("mail.smtpserver.smtp1.port", std::to_string(smtp));
  pref("mail.smtpserver.smtp1.authMethod", "1");
  pref("mail.smtpserver.smtp1.try_ssl", "0");
  return prefs;
}

// A header's value in a message's header block (unfolded), or "" when absent.
std::string header(const std::string& message, const std::string& name) {
  // Cutting at the first blank line keeps body text that looks like a header from matching.
  // Without a blank line, find gives npos and the whole message is searched.
  const std::string head = message.substr(0, message.find("\r\n\r\n"));
  std::smatch m;
  // The second group is the value: it runs over ordinary characters and over line breaks followed
  // by a space or tab, and so stops at the line break before the next header. The name goes into
  // the pattern unescaped, so it must hold no regex metacharacters; the hyphen of "In-Reply-To" is
  // harmless here.
  const std::regex re("(^|\r\n)" + name + ":[ \t]*((.|\r\n[ \t])*)", std::regex::icase);
  if (!std::regex_search(head, m, re)) return "";
  // Each fold becomes one space, so "<a>\r\n <b>" comes back as "<a> <b>" and tests can compare
  // with a one-line value wherever the sender chose to fold.
  return std::regex_replace(m[2].str(), std::regex("\r\n[ \t]+"), " ");
}

// Gives each test its own IMAP server holding the fixture message, an SMTP sink, and a launched
// client linked to the bridge, with the agent ivra granted the IMAP account. Tests act through
// tool(), wait for the client's slower work with until(), and look at the server's own files with
// expect_server().
class RealServer : public testing::RealClient {
 protected:
  // The order matters: the servers start before the profile is written because their ports go into
  // it, and the profile and the add-on are in place before launch() starts the client. The
  // account's id comes from the linked client, so the grant can only follow the link.
  void SetUp() override {
    // Assigned ahead of the base SetUp so that the call already sees it; the value is whatever a
    // default-constructed BridgeOptions holds.
    dead_peer_after_ = mail_bridge::BridgeOptions{}.dead_peer_after;
    testing::RealClient::SetUp();
    // A skip or a fatal failure inside the base SetUp only returns from that function, so without
    // this check the setup would carry on here.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!testing::ImapServer::installed()) GTEST_SKIP() << "the IMAP server is not installed (scripts/install-deps.sh installs it)";
    // Delivered before the server and the client start, so the message is already in place when
    // the client first fetches.
    imap_.deliver("1767344400.fixture", kFixture);
    ASSERT_TRUE(imap_.start());
    ASSERT_TRUE(smtp_.start());
    testing::prepare_profile(dir_.home(), profile_, imap_prefs(imap_.port(), smtp_.port()));
    auto outcome = provision_live(dir_.home(), Stamp{token_, mail_bridge::port()});
    ASSERT_TRUE(outcome) << outcome.error();
    launch();
    ASSERT_TRUE(linked_within(90s)) << "the client did not link to the bridge";
    auto accounts = mail_bridge::command("accounts_list", json::object());
    ASSERT_TRUE(accounts) << accounts.error();
    // The profile also defines the local-folders account, so the IMAP one is picked by its type
    // rather than by position. An account without a type reads as "" and is passed over.
    for (const auto& a : *accounts)
      if (a.value("type", "") == "imap") account_ = a["id"];
    ASSERT_FALSE(account_.empty()) << accounts->dump();
    // The tests read, draft, move and send under this one grant.
    grant("ivra", account_, "full");
  }
  // Runs after a skipped or failed SetUp as well, so the stop() calls can also reach servers that
  // were never started. The base teardown comes first, while both servers are still up.
  void TearDown() override {
    testing::RealClient::TearDown();
    imap_.stop();
    smtp_.stop();
  }

  // Calls the tool in-process as ivra and keeps the second part of what execute_tool returns. The
  // account is written into the tool's own copy of the parameters, replacing any account_id the
  // caller gave; errors are handed back for the test to judge.
  Result<json> tool(std::string_view name, json params) {
    params["account_id"] = account_;
    return mail_tools::execute_tool(name, params, "ivra", std::nullopt).second;
  }
  // Asks `ask` until `done` holds of its answer or the time runs out: the client fetches the
  // server's folders and messages on its own time after it starts.
  json until(const std::function<Result<json>()>& ask, const std::function<bool(const json&)>& done,
             std::chrono::seconds limit = 90s) {
    // The steady clock keeps the limit unaffected by changes to the system's time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    json last;
    for (;;) {
      auto answer = ask();
      if (answer) {
        last = *answer;
        if (done(last)) return last;
      } else {
        // An error is not final: it is kept for the failure message and the question is asked
        // again, because a tool may fail while the client is still starting.
        last = answer.error();
      }
      // Checked only after an answer, so the question is asked at least once however short the
      // limit. Running out records a failure but cannot end the test from a function that returns
      // a value; the caller gets a null json and must check for it.
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "never came: the last answer was " << last.dump() << "\nthe server's log:\n" << imap_.log();
        return json();
      }
      std::this_thread::sleep_for(250ms);
    }
  }
  // The predicate stores the id as it finds the name, so the wait ends on the first answer that
  // lists the folder. After a timeout the result is "" with the failure already recorded.
  std::string folder(const std::string& name) {
    std::string id;
    until([&] { return tool("mail_list_folders", json::object()); },
          [&](const json& a) {
            for (const auto& f : a["folders"])
              if (f["name"] == name) id = f["id"];
            return !id.empty();
          });
    return id;
  }
  // The fixture message's listing in the Inbox, once the client has fetched it.
  json fixture_listing() {
    // Two waits in a row, each with its own 90 seconds: first for the folder to be known, then for
    // a message to be listed in it.
    const std::string inbox = folder("Inbox");
    const json listed = until([&] { return tool("mail_list_messages", {{"folder_id", inbox}}); },
                              [](const json& a) { return a.contains("messages") && !a["messages"].empty(); });
    // After a timeout listed is null, for which contains() is false, so the caller receives a null
    // json; the tests catch that with is_object() before they index into it.
    return listed.contains("messages") && !listed["messages"].empty() ? listed["messages"][0] : json();
  }

  // Waits until the server's folder `box` satisfies `check`; fails with what it held otherwise.
  void expect_server(const std::string& box, const std::function<bool(const std::vector<std::string>&)>& check) {
    // The client passes a change on to the server in its own time, so the folder is read again
    // every 250 ms until the check holds or 90 seconds have gone by.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    std::vector<std::string> held;
    while (!check(held = imap_.files(box)) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(250ms);
    // Judges the listing the loop read last, not a new one, so the failure message shows exactly
    // what was checked.
    EXPECT_TRUE(check(held)) << "the server's folder \"" << box << "\" held " << json(held).dump();
  }

  // GoogleTest builds a new fixture object for each test, so folders and received mail do not
  // carry over from one test to the next.
  testing::ImapServer imap_;
  testing::SmtpSink smtp_;
  // The id the client reported for the IMAP account, empty until SetUp finds it; tool() sends it
  // with each call.
  std::string account_;
};

// Follows one message from listing through search and reading to its saved attachment, using the
// ids each step returned for the next one.
TEST_F(RealServer, TheAgentReadsAFetchedMessageAndSavesItsAttachment) {
  const json listing = fixture_listing();
  ASSERT_TRUE(listing.is_object());
  EXPECT_EQ(listing["subject"], "Quarterly figures");
  EXPECT_EQ(listing["author"], "Ann Example <ann@x.example>");
  // The listing gives the id without the angle brackets that surround it in the message's header.
  EXPECT_EQ(listing["header_message_id"], "figures-2@x.example");

  // The server's message is found by a search on the account too, whatever the case of the words.
  for (const json& criteria : {json{{"subject", "Quarterly"}, {"from", "ann@x.example"}}, json{{"subject", "quarterly"}},
                               json{{"query", "QUARTERLY FIGURES"}}}) {
    auto found = tool("mail_search", criteria);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ((*found)["messages"].size(), 1u) << criteria.dump() << " found " << found->dump();
    EXPECT_EQ((*found)["messages"][0]["id"], listing["id"]);
  }
  // The counter-check: the fixture is the only message delivered, so a search that ignored its
  // criteria would pass the cases above and be caught here.
  auto none = tool("mail_search", {{"subject", "minutes"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE((*none)["messages"].empty()) << none->dump();

  auto message = tool("mail_get_message", {{"message_id", listing["id"]}});
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ((*message)["headers"]["recipients"], json::array({"Me <me@home.example>"}));
  // The string literal is split before the final e because C++ would otherwise read it as one more
  // digit of the \x9F escape. The bytes are the UTF-8 text as the fixture holds it.
  EXPECT_NE((*message)["body_text"].get<std::string>().find("The figures are attached. Gr\xC3\xBC\xC3\x9F""e"), std::string::npos)
      << message->dump();
  EXPECT_EQ((*message)["truncated"], false);
  ASSERT_EQ((*message)["attachments"].size(), 1u) << message->dump();
  const json attachment = (*message)["attachments"][0];
  EXPECT_EQ(attachment["name"], "figures.csv");

  // The part's name, type and size are passed back just as mail_get_message reported them, so the
  // two tools have to agree on these fields.
  auto saved = tool("mail_get_attachment", {{"message_id", listing["id"]},
                                            {"part_name", attachment["part_name"]},
                                            {"content_type", attachment["content_type"]},
                                            {"size", attachment["size"]}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["quarantined"], false) << saved->dump();
  const fs::path path = (*saved)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), dir_.data() / "agents" / "ivra" / "Files" / "Received");
  // The fixture carries the file as base64, so finding the plain text on disk shows that the
  // attachment was decoded before it was saved.
  EXPECT_EQ(read_file(path), "quarter,total\nQ4,1234\n");
}

// Takes a reply through its whole life: stored as a draft, compared on its raw headers, sent,
// claimed as ivra's thread, asked for a second time, and gone from Drafts.
TEST_F(RealServer, AReplyDraftIsStoredThreadedAndItsSendReachesTheSink) {
  const json listing = fixture_listing();
  ASSERT_TRUE(listing.is_object());
  auto draft = tool("mail_reply", {{"message_id", listing["id"]}, {"body_plain", "Thanks, the totals look right."}});
  ASSERT_TRUE(draft) << draft.error();
  ASSERT_TRUE((*draft)["draft"].is_object()) << draft->dump();

  // The draft as the server stores it: threaded under the message it answers.
  const std::string drafts = folder("Drafts");
  // Nothing was put in Drafts before the reply, so the first message to be listed there is this
  // draft. It is waited for because the tool's answer may come before the folder's listing shows
  // it.
  const json stored = until([&] { return tool("mail_list_messages", {{"folder_id", drafts}}); },
                            [](const json& a) { return a.contains("messages") && !a["messages"].empty(); });
  ASSERT_EQ(stored["messages"].size(), 1u) << stored.dump();
  // Asks the bridge directly for the stored headers. They come keyed by lower-case name, each with
  // an array of values, and here the ids keep their angle brackets.
  auto raw = mail_bridge::command("get_raw_headers",
                                  {{"expected_account_id", account_}, {"message_id", stored["messages"][0]["id"]}});
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ((*raw)["headers"]["in-reply-to"], json::array({"<figures-2@x.example>"})) << raw->dump();
  EXPECT_EQ((*raw)["headers"]["references"], json::array({"<figures-1@x.example> <figures-2@x.example>"})) << raw->dump();
  EXPECT_EQ((*raw)["headers"]["subject"], json::array({"Re: Quarterly figures"}));

  auto sent = tool("mail_send", {{"draft_id", (*draft)["draft"]["id"]}});
  ASSERT_TRUE(sent) << sent.error() << "\nthe sink holds " << smtp_.mails().size() << " mail(s); the server's log:\n" << imap_.log();
  // Waiting for one mail comes before mails()[0] is read; the assertion ends the test rather than
  // let it index an empty list.
  ASSERT_TRUE(smtp_.wait_for(1, 90s)) << "nothing reached the SMTP sink";
  const testing::SunkMail mail = smtp_.mails()[0];
  EXPECT_EQ(mail.from, "me@home.example");
  // This is the recipient the sink was given, a bare address, while the fixture's From line also
  // has the display name.
  EXPECT_EQ(mail.to, std::vector<std::string>{"ann@x.example"});
  EXPECT_EQ(header(mail.data, "Subject"), "Re: Quarterly figures");
  EXPECT_EQ(header(mail.data, "In-Reply-To"), "<figures-2@x.example>");
  EXPECT_EQ(header(mail.data, "References"), "<figures-1@x.example> <figures-2@x.example>");
  EXPECT_NE(mail.data.find("Thanks, the totals look right."), std::string::npos) << mail.data;
  // The thread is the agent's now: the thread's next mail, answering this one, names it by the
  // Message-ID it went out with.
  const std::string went_out = header(mail.data, "Message-ID");
  EXPECT_EQ(mail_duty::thread_owner(dir_.located(), std::vector<std::string>{"<figures-1@x.example>", went_out}), "ivra")
      << went_out << " against the claims " << nlohmann::json(mail_duty::load_threads(dir_.located())).dump();
  // Asked again (a retry after a lost answer), the same send is answered from the first one and
  // never sent twice.
  auto again = tool("mail_send", {{"draft_id", (*draft)["draft"]["id"]}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["deduplicated"], true) << again->dump();
  EXPECT_EQ((*again)["header_message_id"], (*sent)["header_message_id"]);
  EXPECT_EQ(smtp_.mails().size(), 1u);
  // The send consumed the draft.
  until([&] { return tool("mail_list_messages", {{"folder_id", drafts}}); },
        [](const json& a) { return a.contains("messages") && a["messages"].empty(); });
}

// Checks that reading and trashing a message through the tools change the server's own files, not
// just the client's view of them.
TEST_F(RealServer, TriageReachesTheServer) {
  const json listing = fixture_listing();
  ASSERT_TRUE(listing.is_object());
  auto read = tool("mail_mark_read", {{"message_id", listing["id"]}});
  ASSERT_TRUE(read) << read.error();
  // In Maildir file names the flags follow the last comma and S means seen, so a name ending in
  // ",S" is a message whose only flag is that it was read.
  expect_server("", [](const std::vector<std::string>& f) { return f.size() == 1 && f[0].ends_with(",S"); });

  auto moved = tool("mail_move_to_trash", {{"message_id", listing["id"]}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["moved"], 1);
  // The copy in the trash and the removal from where it lay may show at different times, so each
  // is waited for separately. Only the number of files is compared, as a moved message may get
  // another file name.
  expect_server(".Trash", [](const std::vector<std::string>& f) { return f.size() == 1; });
  expect_server("", [](const std::vector<std::string>& f) { return f.empty(); });
}

// Stores a new draft with an attachment and a forward side by side, reads both back, then sends
// only the new draft and examines what the sink received.
TEST_F(RealServer, ANewDraftAndAForwardAreStoredAsAskedAndSentWhole) {
  const json listing = fixture_listing();
  ASSERT_TRUE(listing.is_object());
  const std::string drafts = folder("Drafts");
  // The file has to exist before the draft names it. The tool is given its path relative to the
  // data directory, agents/ivra/Files/plan.txt.
  write_file(dir_.data() / "agents" / "ivra" / "Files" / "plan.txt", "the plan\n");
  auto draft = tool("mail_save_draft", {{"to", json::array({"Cy <cy@z.example>"})},
                                        {"subject", "The plan"},
                                        {"body_plain", "Plan attached."},
                                        {"attachments", json::array({{{"path", "agents/ivra/Files/plan.txt"}}})}});
  ASSERT_TRUE(draft) << draft.error();
  auto forward = tool("mail_forward", {{"message_id", listing["id"]}, {"to", json::array({"dee@z.example"})},
                                       {"body_plain", "See below."}});
  ASSERT_TRUE(forward) << forward.error();

  // Both wait on the server's Drafts folder as they were asked for.
  const json stored = until([&] { return tool("mail_list_messages", {{"folder_id", drafts}}); },
                            [](const json& a) { return a.contains("messages") && a["messages"].size() == 2; });
  ASSERT_EQ(stored["messages"].size(), 2u) << stored.dump();
  // Keyed by subject so that the test does not depend on the order in which the two drafts are
  // listed.
  json by_subject;
  for (const auto& m : stored["messages"]) by_subject[m["subject"].get<std::string>()] = m["id"];
  ASSERT_TRUE(by_subject.contains("The plan") && by_subject.contains("Fwd: Quarterly figures")) << stored.dump();
  auto plan = tool("mail_get_message", {{"message_id", by_subject["The plan"]}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_NE((*plan)["body_text"].get<std::string>().find("Plan attached."), std::string::npos) << plan->dump();
  ASSERT_EQ((*plan)["attachments"].size(), 1u) << plan->dump();
  EXPECT_EQ((*plan)["attachments"][0]["name"], "plan.txt");
  auto forwarded = tool("mail_get_message", {{"message_id", by_subject["Fwd: Quarterly figures"]}});
  ASSERT_TRUE(forwarded) << forwarded.error();
  const std::string text = (*forwarded)["body_text"];
  // The agent's own words must stand above the forwarded text, so the position of the first is
  // compared with that of the second.
  EXPECT_LT(text.find("See below."), text.find("The figures are attached.")) << text;

  auto sent = tool("mail_send", {{"draft_id", by_subject["The plan"]}});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(smtp_.wait_for(1, 90s)) << "nothing reached the SMTP sink";
  const testing::SunkMail mail = smtp_.mails()[0];
  EXPECT_EQ(mail.to, std::vector<std::string>{"cy@z.example"});
  EXPECT_EQ(header(mail.data, "Subject"), "The plan");
  EXPECT_NE(mail.data.find("filename=\"plan.txt\""), std::string::npos) << mail.data;
  // The nine bytes of the file make twelve base64 characters without padding, short enough to stay
  // on one line of the mail, so a plain search finds them in encoded form as well.
  EXPECT_TRUE(mail.data.find("the plan") != std::string::npos ||
              mail.data.find(quillmere::crypto::base64_encode(std::string("the plan\n"))) != std::string::npos)
      << mail.data;
}

// Covers mail that comes in while the client is running: first the event the add-on reports, then
// the folder's listing.
TEST_F(RealServer, MailArrivingOnTheServerIsAnnouncedAndListed) {
  // Waiting for the fixture first means the Inbox has already been fetched once, so the next
  // message is a new arrival and not part of the start-up fetch.
  const std::string inbox = fixture_listing()["folder_id"];
  ASSERT_FALSE(inbox.empty());
  ASSERT_TRUE(imap_.arrive("1767430800.arrival",
                           "From: Bob <bob@y.example>\r\nTo: me@home.example\r\nSubject: Just arrived\r\n"
                           "Date: Tue, 03 Jan 2026 09:00:00 +0000\r\nMessage-ID: <arrival@y.example>\r\n\r\nhello\r\n"));
  // The client hears of it from the server and the add-on passes it on as an event.
  json event;
  // recent_events() returns plain json, which is wrapped in a Result to fit until(). Each round
  // looks through the events again, and event stays null until one holds the expected subject.
  until([] { return Result<json>(mail_bridge::recent_events()); },
        [&](const json& r) {
          for (const auto& e : r["events"])
            if (e["event"] == "new-mail")
              for (const auto& m : e["payload"]["messages"])
                if (m["subject"] == "Just arrived") event = e["payload"];
          return event.is_object();
        });
  EXPECT_EQ(event["account_id"], account_) << event.dump();
  EXPECT_EQ(event["folder_id"], inbox);
  // The event may come before the listing has caught up, so the listing has its own wait for both
  // messages.
  const json listed = until([&] { return tool("mail_list_messages", {{"folder_id", inbox}}); },
                            [](const json& a) { return a.contains("messages") && a["messages"].size() == 2; });
  ASSERT_EQ(listed["messages"].size(), 2u);
  // Newest first: the arrival is dated 3 January and the fixture 2 January.
  EXPECT_EQ(listed["messages"][0]["subject"], "Just arrived");
}

// Sends in one step, with no draft_id: the recipient, text and attachment are given to mail_send
// itself.
TEST_F(RealServer, ANewMailWithAnAttachmentByPathReachesTheSink) {
  // The id is not needed; the call waits until the client lists the account's Inbox, so the send
  // does not run into a client that is still starting.
  folder("Inbox");
  write_file(dir_.data() / "agents" / "ivra" / "Files" / "summary.txt", "one line of summary\n");
  auto sent = tool("mail_send", {{"to", json::array({"Bob <bob@y.example>"})},
                                 {"subject", "The summary"},
                                 {"body_plain", "Here is the summary."},
                                 {"attachments", json::array({{{"path", "agents/ivra/Files/summary.txt"}}})}});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(smtp_.wait_for(1, 90s)) << "nothing reached the SMTP sink";
  const testing::SunkMail mail = smtp_.mails()[0];
  EXPECT_EQ(mail.to, std::vector<std::string>{"bob@y.example"});
  EXPECT_EQ(header(mail.data, "To"), "Bob <bob@y.example>");
  EXPECT_EQ(header(mail.data, "Subject"), "The summary");
  // The tool reports the id without angle brackets and the header has them, so they are added
  // before the two are compared.
  EXPECT_EQ(header(mail.data, "Message-ID"), "<" + (*sent)["header_message_id"].get<std::string>() + ">") << sent->dump();
  EXPECT_NE(mail.data.find("Here is the summary."), std::string::npos) << mail.data;
  EXPECT_NE(mail.data.find("filename=\"summary.txt\""), std::string::npos) << mail.data;
  // The client picks the attachment's transfer encoding: the file's text either way.
  EXPECT_TRUE(mail.data.find("one line of summary") != std::string::npos ||
              mail.data.find(quillmere::crypto::base64_encode(std::string("one line of summary\n"))) != std::string::npos)
      << mail.data;
}

}  // namespace
}  // namespace quillmere::mail_client
