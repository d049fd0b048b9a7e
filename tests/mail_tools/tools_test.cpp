// The mail tools against a scripted add-on over the bridge's real WebSocket: what each tool sends,
// what it refuses before anything is sent, what lands on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "crypto/base64.h"
#include "fsio/fault.h"
#include "mail_bridge/bridge.h"
#include "mail_bridge/testing_peer.h"
#include "mail_duty/signatures.h"
#include "mail_duty/thread_claims.h"
#include "mail_tools/compose.h"
#include "mail_tools/plugin.h"
#include "mail_tools/tools.h"
#include "support/temp_dir.h"

namespace quillmere::mail_tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Shared by the add-on's greeting and the bridge's token callback, which have to agree for the
// link to come up.
const std::string kToken(64, 'f');

// The scripted add-on: answers each command with its handler's value (an error text when the
// handler throws one), and keeps every frame it got.
class ScriptedAddOn {
 public:
  using Handler = std::function<json(const json& params)>;
  // The greeting announces acc1, acc2 and acc9 but not acc3. The fixture grants nothing on acc9,
  // so it serves as the account that exists and must stay out of reach. The capitals in the first
  // address are there for the tests that give an address in place of an id.
  explicit ScriptedAddOn(std::uint16_t port) : peer_(mail_bridge::testing::Peer::connect(port)) {
    const json accounts = json::array(
        {{{"id", "acc1"}, {"identities", json::array({{{"email", "Boss@Home.example"}, {"id", "id1"}}})}},
         {{"id", "acc2"}, {"identities", json::array({{{"email", "team@home.example"}}})}},
         {{"id", "acc9"}, {"identities", json::array({{{"email", "secret@home.example"}}})}}});
    peer_->hello(kToken, accounts);
    // Started in the constructor's body, when the other members already exist, because the loop
    // uses the lock, the maps and the stop flag at once. The greeting goes out before that, so the
    // thread never competes with it for the peer.
    reader_ = std::thread([this] {
      while (!stop_) {
        // The short wait lets the loop look at stop_ again when no command comes; a wait that
        // yields no command gives something other than an object and is skipped.
        const json f = peer_->next_command(100ms);
        if (!f.is_object()) continue;
        Handler h;
        {
          // The handler is copied under the lock and called after it is released. A handler may
          // therefore take its time or call back into this class, and on() may replace it
          // meanwhile.
          std::lock_guard lock(m_);
          // Kept before the answer is sent, so once a tool call has returned with its answer,
          // last() is sure to find the frame.
          frames_.push_back(f);
          if (auto it = handlers_.find(f.value("cmd", "")); it != handlers_.end()) h = it->second;
        }
        json result{{"type", "result"}, {"id", f["id"]}};
        // A command without a handler succeeds with null data, which lets a test look only at what
        // was sent.
        if (!h) result.update({{"ok", true}, {"data", nullptr}});
        else {
          try {
            // Only a std::string is caught here. A handler must throw exactly that type, not a
            // bare literal, since another exception would leave the thread function and end the
            // process.
            result.update({{"ok", true}, {"data", h(f["params"])}});
          } catch (const std::string& error) {
            result.update({{"ok", false}, {"error", error}});
          }
        }
        // When silent, the frame has been recorded and handled but no answer leaves, so the tool
        // sees a lost reply and not a lost request.
        if (!silent_) peer_->send(result);
      }
    });
  }
  // The thread uses the other members, so it is joined before they are destroyed.
  ~ScriptedAddOn() {
    stop_ = true;
    reader_.join();
  }
  void on(const std::string& cmd, Handler h) {
    std::lock_guard lock(m_);
    handlers_[cmd] = std::move(h);
  }
  // Returns a copy, so callers can walk it while the reader thread goes on adding frames.
  std::vector<json> frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  // Searches from the newest frame back and gives the params alone. A command that never arrived
  // gives null.
  json last(const std::string& cmd) {
    const auto all = frames();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if ((*it)["cmd"] == cmd) return (*it)["params"];
    return nullptr;
  }
  // Atomic because the test's thread sets it while the reader thread reads it.
  std::atomic<bool> silent_{false};

 private:
  std::unique_ptr<mail_bridge::testing::Peer> peer_;
  std::mutex m_;
  std::map<std::string, Handler> handlers_;
  std::vector<json> frames_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

class MailToolsTest : public ::testing::Test {
 protected:
  // Sets up the grants the tests count on: ivra holds acc1 in full with the focus on it, acc2 for
  // reading and acc3 for writing, and veska may also read acc2. The bridge starts next, and the
  // add-on connects last because it needs the bridge's port.
  void SetUp() override {
    quillmere::testing::write_file(
        dir_.data() / "agents" / "ivra" / "plugin_bindings.json",
        json{{"bindings", json::array({{{"plugin_id", "thunderbird"},
                                        {"enabled", true},
                                        {"config", {{"accounts", {{"acc1", "full"}, {"acc2", "read"}, {"acc3", "write"}}},
                                                    {"focused_account", "acc1"}}}}})}}
            .dump());
    quillmere::testing::write_file(
        dir_.data() / "agents" / "veska" / "plugin_bindings.json",
        json{{"bindings", json::array({{{"plugin_id", "thunderbird"}, {"enabled", true}, {"config", {{"accounts", {{"acc2", "read"}}}}}}})}}
            .dump());
    // Port 0 lets the system pick a free port, which can be asked for only after the start. The
    // two-second command timeout keeps the test with a silent add-on short.
    mail_bridge::start(nullptr, mail_bridge::BridgeOptions{.port = 0, .token = [] { return std::optional(kToken); },
                                                           .command_timeout = 2s});
    addon_ = std::make_unique<ScriptedAddOn>(mail_bridge::port());
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Being connected is not enough: tests that use an address in place of an id need the account
    // list from the greeting. Both are awaited, for at most five seconds.
    while (!mail_bridge::is_connected() || mail_bridge::last_known_accounts().is_null()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::sleep_for(10ms);
    }
  }
  void TearDown() override {
    // The add-on goes first, so its reader thread has ended before the bridge stops. A test that
    // already dropped the add-on is fine, as resetting an empty pointer does nothing.
    addon_.reset();
    mail_bridge::stop();
  }

  // Keeps only the result and drops the tool category that comes with it. Passing nullopt as the
  // agent makes an anonymous call.
  Result<json> run(const std::string& tool, const json& params, std::optional<std::string> agent = "ivra",
                   std::optional<std::string> session = std::nullopt) {
    return execute_tool(tool, params, std::move(agent), std::move(session)).second;
  }
  fs::path files() const { return dir_.data() / "agents" / "ivra" / "Files"; }

  quillmere::testing::TempDataDir dir_;
  std::unique_ptr<ScriptedAddOn> addon_;
};

TEST_F(MailToolsTest, TheToolTableListsTwentyOneToolsAndServesThePass) {
  const auto info = plugin_info();
  // The count and the first and last names pin the table, so adding or moving a tool has to be a
  // deliberate change here as well.
  ASSERT_EQ(info.tools.size(), 21u);
  EXPECT_EQ(info.tools.front().name, "mail_status");
  EXPECT_EQ(info.tools.back().name, "mail_list_identities");
  for (const auto& t : info.tools) {
    EXPECT_NE(t.name, "duty_pass");
    // Approval is required for exactly the four tools that compose mail, and must be absent on the
    // rest.
    EXPECT_EQ(t.requires_approval, t.name == "mail_send" || t.name == "mail_save_draft" || t.name == "mail_reply" ||
                                       t.name == "mail_forward")
        << t.name;
  }
  // The pass is answered even without an agent, although the loop above shows that it is not among
  // the listed tools.
  auto pass = execute_tool("duty_pass", json::object(), std::nullopt, std::nullopt);
  ASSERT_TRUE(pass.second);
  EXPECT_EQ((*pass.second)["passed"], true);
  // Tool names are matched exactly; capitals make a name unknown.
  auto unknown = execute_tool("MAIL_STATUS", json::object(), "ivra", std::nullopt);
  EXPECT_EQ(unknown.second.error(), "Unknown tool: MAIL_STATUS");
  EXPECT_EQ(execute_tool("mail_mark_read", json::object(), "ivra", std::nullopt).first, plugins::ToolCategory::Write);
  // Fetching an attachment counts as reading, although it also puts a file on disk.
  EXPECT_EQ(execute_tool("mail_get_attachment", json::object(), "ivra", std::nullopt).first, plugins::ToolCategory::Read);
}

TEST_F(MailToolsTest, ACallWithoutAnAgentNeverBorrowsGrantsFromAParameter) {
  for (const char* tool : {"mail_list_accounts", "mail_list_folders", "mail_send", "mail_attachment_promote"}) {
    // The parameters name an agent and supply the account, recipient and file name, so the refusal
    // has to come from the missing caller and not from a missing parameter.
    auto r = run(tool, {{"agentname", "ivra"}, {"account_id", "acc1"}, {"to", "x@y"}, {"name", "a"}}, std::nullopt);
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error(), kNoAgent) << tool;
  }
  EXPECT_TRUE(addon_->frames().empty()) << "nothing may reach the add-on for an anonymous call";
}

TEST_F(MailToolsTest, GrantsDecideBeforeAnythingIsSent) {
  struct Case {
    const char* tool;
    json params;
    const char* refusal;
  };
  // The address of acc9 is known from the greeting, yet the refusal repeats it as typed and does
  // not reveal the id behind it. An empty account_id counts as missing. Holding write on acc3 is
  // not enough to send, which needs full.
  const Case cases[] = {
      {"mail_list_folders", {{"account_id", "acc9"}}, "No Quillmere grant for the Thunderbird account 'acc9'"},
      {"mail_list_folders", {{"account_id", "secret@home.example"}}, "account 'secret@home.example'"},
      {"mail_mark_read", {{"account_id", "acc2"}, {"message_id", 1}}, "granted at tier 'read'"},
      {"mail_send", {{"account_id", "acc3"}, {"to", "x@y.example"}}, "this action needs 'full'"},
      {"mail_list_folders", {{"account_id", ""}}, "Missing required parameter: account_id"},
  };
  for (const auto& c : cases) {
    auto r = run(c.tool, c.params);
    ASSERT_FALSE(r) << c.tool;
    EXPECT_NE(r.error().find(c.refusal), std::string::npos) << c.tool << ": " << r.error();
  }
  // An empty frame list shows that all five refusals came before any traffic.
  EXPECT_TRUE(addon_->frames().empty());
}

TEST_F(MailToolsTest, AnAddressOfAGrantedAccountStandsForItsIdAndTheCommandIsBound) {
  ASSERT_TRUE(run("mail_list_folders", {{"account_id", "boss@HOME.example"}}));
  EXPECT_EQ(addon_->last("list_folders"), json({{"account_id", "boss@HOME.example"}, {"expected_account_id", "acc1"}}));
  // The handler claims a wrong account on purpose; the tool must put the resolved id in its place.
  addon_->on("update_messages", [](const json&) { return json{{"updated", 1}, {"account_id", "wrong"}}; });
  auto r = run("mail_mark_read", {{"account_id", "boss@home.example"}, {"message_id", 5}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["account_id"], "acc1");
  // This command carries only the expected id and no account_id, and the single message_id becomes
  // a list of one.
  EXPECT_EQ(addon_->last("update_messages"), json({{"expected_account_id", "acc1"}, {"message_ids", {5}}, {"read", true}}));
}

TEST_F(MailToolsTest, ListAccountsKeepsOnlyGrantedOnesAndMarksThem) {
  // Offers one account without a grant and one entry without an id; both have to be dropped. The
  // granted acc3 is not offered, so it is not listed either.
  addon_->on("accounts_list", [](const json&) {
    return json::array({{{"id", "acc1"}}, {{"id", "acc2"}}, {{"id", "acc9"}}, {{"name", "no id"}}});
  });
  auto r = run("mail_list_accounts", json::object());
  ASSERT_TRUE(r) << r.error();
  const json& list = (*r)["accounts"];
  ASSERT_EQ(list.size(), 2u);
  // Only ivra holds acc1, so it is marked as dedicated, while acc2 is also granted to veska and
  // lists two agents under shared_by instead.
  EXPECT_EQ(list[0], json({{"dedicated_to", "ivra"}, {"focused", true}, {"id", "acc1"}, {"tier", "full"}}));
  EXPECT_EQ(list[1]["tier"], "read");
  EXPECT_EQ(list[1]["shared_by"].size(), 2u);
  EXPECT_FALSE(list[1].contains("dedicated_to"));
  EXPECT_TRUE((*r)["note"].is_null());
}

TEST_F(MailToolsTest, ListingAndSearchParameters) {
  // Whole numbers from 0 up are clamped to 1..100, so 0 becomes 1 and 500 becomes 100. A negative
  // number or a text is not clamped but replaced by the default of 25.
  const std::pair<json, int> limits[] = {{0, 1}, {500, 100}, {-3, 25}, {"7", 25}, {40, 40}};
  for (const auto& [given, sent] : limits) {
    ASSERT_TRUE(run("mail_list_messages", {{"account_id", "acc2"}, {"folder_id", "f"}, {"limit", given}}));
    EXPECT_EQ(addon_->frames().back()["params"]["limit"], sent) << given;
  }
  // An empty query does not count as a criterion, so the search is refused.
  auto none = run("mail_search", {{"account_id", "acc2"}, {"query", ""}});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("at least one criterion"), std::string::npos);
  // A false junk flag does count as a criterion and is sent, while a null field is left out of the
  // frame.
  ASSERT_TRUE(run("mail_search", {{"account_id", "acc2"}, {"junk", false}, {"from", nullptr}}));
  EXPECT_EQ(addon_->last("search_messages"), json({{"account_id", "acc2"}, {"expected_account_id", "acc2"}, {"junk", false}}));
}

TEST_F(MailToolsTest, TriageSelectionAndTags) {
  // Items of the wrong type are dropped one by one: the text among the ids and the number among
  // the tags disappear, and the rest is sent.
  ASSERT_TRUE(run("mail_set_tags", {{"account_id", "acc3"}, {"message_ids", {3, "x", 4}}, {"tags", {"a", 1, "b"}}}));
  EXPECT_EQ(addon_->last("update_messages"),
            json({{"expected_account_id", "acc3"}, {"message_ids", {3, 4}}, {"tags", {"a", "b"}}}));
  // An empty list is a valid value and reaches the add-on as such, unlike a plain text, which
  // below is treated as a missing parameter.
  ASSERT_TRUE(run("mail_set_tags", {{"account_id", "acc3"}, {"message_id", 9}, {"tags", json::array()}}));
  EXPECT_EQ(addon_->last("update_messages")["tags"], json::array());
  EXPECT_EQ(run("mail_set_tags", {{"account_id", "acc3"}, {"message_id", 9}, {"tags", "a"}}).error(),
            "Missing required parameter: tags");
  // An id given as text is not converted; "12" is reported as missing.
  EXPECT_EQ(run("mail_move_to_trash", {{"account_id", "acc3"}, {"message_id", "12"}}).error(),
            "Missing required parameter: message_id");
  auto moved = run("mail_move_to_junk", {{"account_id", "acc3"}, {"message_id", 12}});
  ASSERT_TRUE(moved);
  // The add-on answered null, and the result is still an object that names the account.
  EXPECT_EQ(*moved, json({{"account_id", "acc3"}}));
  EXPECT_EQ(addon_->last("move_to_junk"), json({{"account_id", "acc3"}, {"expected_account_id", "acc3"}, {"message_ids", {12}}}));
}

TEST_F(MailToolsTest, AddOnErrorsReachTheAgentUnchanged) {
  // The return type is spelled out because a lambda that only throws would otherwise return void
  // and not fit Handler.
  addon_->on("get_message", [](const json&) -> json { throw std::string("message 4 is not in account acc2"); });
  EXPECT_EQ(run("mail_get_message", {{"account_id", "acc2"}, {"message_id", 4}}).error(), "message 4 is not in account acc2");
}

TEST_F(MailToolsTest, AReadMessageNamesAKnownSender) {
  quillmere::testing::write_file(
      dir_.data() / "user" / "USER" / "CONTACTS.json",
      R"([{"email":"ann@x.example","display_name":"Ann","description":"accountant","owner":"user"},)"
      R"({"email":"élise@x.example","display_name":"Elise","owner":"external"}])");
  // The address is lower-cased beyond ASCII: "ÉLISE" is the contact "élise".
  for (const auto& [author, name] : {std::pair{"Ann Lee <ANN@x.example>", "Ann"}, std::pair{"\xC3\x89LISE@X.example", "Elise"}}) {
    // The author is captured by value, since the handler stays registered and runs on the reader
    // thread. The name comes from the contact and not from the header, so "Ann Lee" is reported as
    // "Ann".
    addon_->on("get_message", [author](const json&) { return json{{"headers", {{"author", author}}}}; });
    auto r = run("mail_get_message", {{"account_id", "acc2"}, {"message_id", 4}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE((*r)["known_sender"].is_object()) << r->dump();
    EXPECT_EQ((*r)["known_sender"]["display_name"], name);
  }
}

TEST_F(MailToolsTest, DraftsRepliesAndForwardsSendTheirCommand) {
  addon_->on("save_draft", [](const json&) { return json{{"draft", {{"id", 77}}}, {"note", ""}}; });
  auto d = run("mail_save_draft", {{"account_id", "acc1"}, {"to", {"a@x.example", "b@x.example"}}, {"subject", "Hi"},
                                   {"body_html", "<p>Hello</p>"}, {"body_plain", "ignored"}, {"cc", nullptr}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["draft"], json({{"id", 77}}));
  // The add-on's note is empty, so the statement that nothing was sent must come from the tool
  // itself.
  EXPECT_NE((*d)["note"].get<std::string>().find("nothing was sent"), std::string::npos);
  // The HTML body wins and the plain one is not sent, the null cc is left out, and the recipients
  // stay a list.
  EXPECT_EQ(addon_->last("save_draft")["compose"],
            json({{"body", "<p>Hello</p>"}, {"subject", "Hi"}, {"to", {"a@x.example", "b@x.example"}}}));
  EXPECT_EQ(run("mail_save_draft", {{"account_id", "acc1"}, {"subject", "Hi"}}).error(), "Missing required parameter: to");

  // The null entry stands for leaving the parameter out, which must act like "sender".
  const std::pair<json, const char*> modes[] = {{nullptr, "replyToSender"}, {"sender", "replyToSender"},
                                                {"all", "replyToAll"}, {"list", "replyToList"}};
  for (const auto& [reply, mode] : modes) {
    json p{{"account_id", "acc3"}, {"message_id", 5}, {"body_plain", "Thanks"}};
    if (!reply.is_null()) p["reply"] = reply;
    ASSERT_TRUE(run("mail_reply", p));
    EXPECT_EQ(addon_->last("reply_draft")["reply"], mode);
  }
  // A reply's compose part holds just the body; no recipient or subject is added by the tool.
  EXPECT_EQ(addon_->last("reply_draft")["compose"], json({{"plainTextBody", "Thanks"}}));
  ASSERT_TRUE(run("mail_forward", {{"account_id", "acc3"}, {"message_id", 6}}));
  EXPECT_EQ(addon_->last("forward_draft")["message_id"], 6);
}

TEST_F(MailToolsTest, SendTakesExactlyOneFormAndCarriesARepeatableKey) {
  // The first call mixes a draft with a recipient. The second has a draft id given as text, which
  // does not count, so it has neither form.
  const json both{{"account_id", "acc1"}, {"draft_id", 3}, {"to", "x@y.example"}};
  const json neither{{"account_id", "acc1"}, {"draft_id", "3"}};
  for (const auto& p : {both, neither}) EXPECT_NE(run("mail_send", p).error().find("EXACTLY ONE form"), std::string::npos);
  addon_->on("send_direct", [](const json&) { return json{{"header_message_id", "<k@x>"}}; });
  // A subject alone is enough for a direct send, whereas saving a draft without a recipient is
  // refused.
  const json call{{"account_id", "acc1"}, {"subject", "Only a subject"}};
  ASSERT_TRUE(run("mail_send", call));
  const std::string key = addon_->last("send_direct")["send_key"];
  ASSERT_TRUE(run("mail_send", call));
  // The key has to follow from the call itself, so equal parameters repeat it and a changed
  // subject, below, gives a new one.
  EXPECT_EQ(addon_->last("send_direct")["send_key"], key) << "a retry of the same send must be recognisable";
  ASSERT_TRUE(run("mail_send", {{"account_id", "acc1"}, {"subject", "Another"}}));
  EXPECT_NE(addon_->last("send_direct")["send_key"], key);
  // A reply context whose message id is not a number is left out of the frame, and the draft is
  // sent all the same.
  ASSERT_TRUE(run("mail_send", {{"account_id", "acc1"}, {"draft_id", 3}, {"reply_context", {{"message_id", "x"}}}}));
  EXPECT_FALSE(addon_->last("send_draft").contains("reply_context"));
}

TEST_F(MailToolsTest, WrittenMailCarriesTheAgentsSignatureOnce) {
  namespace sig = mail_duty::signatures;
  const std::string mine = "<p>Ivra &amp; co</p>";
  // On acc1 the agent's own signature must win over the user's. On acc3 there is only the user's,
  // which is not lent yet.
  ASSERT_TRUE(sig::save(layout::DataDir::adopt(dir_.data()),
                        {{"acc1", {{"ivra", {.html = mine}}, {"user", {.html = "<p>The Boss</p>"}}}},
                         {"acc3", {{"user", {.html = "<p>The Boss</p>"}}}}}));
  // The wrapper is expected only after an existing HTML body. Where the body is missing or blank,
  // the signature stands alone without it.
  const std::string block = "<div style=\"margin-top:12px\">" + mine + "</div>";
  struct Case {
    const char* why;
    json params;
    json body;  // the expected compose fields besides the headers
  };
  // A plain body gets the signature as text below a "--" line, with &amp; turned into "&". The
  // check for an existing signature tolerates other spacing and an added full stop, and also looks
  // at a plain body that will not be sent. The signature_appended flag is present only when
  // something was added.
  const Case cases[] = {
      {"html body", {{"body_html", "<p>Hi</p>"}}, {{"body", "<p>Hi</p>" + block}, {"signature_appended", true}}},
      {"plain body", {{"body_plain", "Hi"}}, {{"plainTextBody", "Hi\n\n--\nIvra & co"}, {"signature_appended", true}}},
      {"no body", json::object(), {{"body", mine}, {"signature_appended", true}}},
      {"blank html body", {{"body_html", "  "}}, {{"body", mine}, {"signature_appended", true}}},
      {"both bodies", {{"body_html", "<b>Hi</b>"}, {"body_plain", "Hi"}}, {{"body", "<b>Hi</b>" + block}, {"signature_appended", true}}},
      {"already signed, spaced otherwise", {{"body_html", "<p>Hi</p>\n<p> Ivra &amp; co. </p>"}},
       {{"body", "<p>Hi</p>\n<p> Ivra &amp; co. </p>"}}},
      {"signed in the plain body only", {{"body_html", "<p>Hi</p>"}, {"body_plain", "Hi <p>Ivra &amp; co</p>"}}, {{"body", "<p>Hi</p>"}}},
      {"an address for the account", {{"account_id", "boss@home.example"}, {"body_plain", "Hi"}},
       {{"plainTextBody", "Hi\n\n--\nIvra & co"}, {"signature_appended", true}}},
      {"the user's own signature is not lent", {{"account_id", "acc3"}, {"body_plain", "Hi"}}, {{"plainTextBody", "Hi"}}},
  };
  for (const auto& c : cases) {
    json p{{"account_id", "acc1"}, {"to", "x@y.example"}, {"subject", "s"}};
    // A case may replace the account as well, as the one with an address does.
    p.update(c.params);
    ASSERT_TRUE(run("mail_save_draft", p)) << c.why;
    json want = c.body;
    want.update({{"to", "x@y.example"}, {"subject", "s"}});
    // The whole compose object is compared, so a stray signature flag or a leftover second body
    // fails the case too.
    EXPECT_EQ(addon_->last("save_draft")["compose"], want) << c.why;
  }
  // Lent by the user, the user's signature signs the agent's mail too.
  ASSERT_TRUE(sig::save(layout::DataDir::adopt(dir_.data()),
                        {{"acc3", {{"user", {.html = "<p>The Boss</p>", .agents_may_use = true}}}}}));
  ASSERT_TRUE(run("mail_reply", {{"account_id", "acc3"}, {"message_id", 5}, {"body_plain", "Thanks"}}));
  // The reply takes the same path as a new draft: ivra has no entry on acc3, so the lent one is
  // turned to text and placed below the "--" line.
  EXPECT_EQ(addon_->last("reply_draft")["compose"],
            json({{"plainTextBody", "Thanks\n\n--\nThe Boss"}, {"signature_appended", true}}));
}

TEST_F(MailToolsTest, ASentThreadBecomesTheSendersAndStaysWithItsOwner) {
  const auto data = layout::DataDir::adopt(dir_.data());
  // Gives one thread to another agent beforehand, so the last case can show that a send does not
  // take it over.
  ASSERT_TRUE(mail_duty::save_threads(data, {{"<theirs@x>", "veska"}}));
  struct Case {
    const char* why;
    json params;
    json answer;            // the add-on's result
    const char* owned;      // the thread root now owned by ivra; null: no new claim
    const char* also = nullptr;  // a second Message-ID the send claimed
  };
  // The thread is taken from the sent copy's in_reply_to if that is not blank, and otherwise from
  // the sent mail's own id. With a numeric reply context the claim is "tb:" plus that number, for
  // example "tb:42", and the sent id is claimed beside it when the add-on reports one. With
  // neither, nothing is claimed.
  const Case cases[] = {
      {"a reply sent directly", {{"to", "x@y.example"}}, {{"copies", {{{"in_reply_to", "<root@x>"}}}}, {"header_message_id", "<new1@x>"}}, "<root@x>"},
      {"a new mail", {{"to", "x@y.example"}}, {{"copies", {{{"in_reply_to", "  "}}}}, {"header_message_id", "<new2@x>"}}, "<new2@x>"},
      {"a draft", {{"draft_id", 3}}, {{"header_message_id", "<new3@x>"}}, "<new3@x>"},
      {"a draft with a reply context", {{"draft_id", 4}, {"reply_context", {{"message_id", 42}}}}, {{"header_message_id", "new4@x"}}, "tb:42", "new4@x"},
      {"a reply context without the sent id", {{"draft_id", 6}, {"reply_context", {{"message_id", 43}}}}, {{"sent", true}}, "tb:43"},
      {"a reply context without a message", {{"draft_id", 5}, {"reply_context", {{"message_id", "x"}}}}, {{"header_message_id", "<new5@x>"}}, "<new5@x>"},
      {"nothing names the thread", {{"to", "x@y.example"}}, {{"sent", true}}, nullptr},
      {"another agent's thread", {{"to", "x@y.example"}}, {{"copies", {{{"in_reply_to", "<theirs@x>"}}}}}, nullptr},
  };
  for (const auto& c : cases) {
    // Claims pile up from case to case, so each one is compared with the state just before it.
    const auto before = mail_duty::load_threads(data);
    const json answer = c.answer;
    // Both commands get the same answer because the case's parameters decide which of them is
    // used. The lambdas hold copies, as they run on another thread.
    addon_->on("send_direct", [answer](const json&) { return answer; });
    addon_->on("send_draft", [answer](const json&) { return answer; });
    json p{{"account_id", "acc1"}};
    p.update(c.params);
    auto r = run("mail_send", p);
    ASSERT_TRUE(r) << c.why << ": " << r.error();
    EXPECT_EQ(*r, answer) << c.why << ": the send's result reaches the agent unchanged";
    auto want = before;
    if (c.owned) want[c.owned] = "ivra";
    if (c.also) want[c.also] = "ivra";
    // Comparing the whole map also catches a claim too many, not just a missing one.
    EXPECT_EQ(mail_duty::load_threads(data), want) << c.why;
  }
  // A failed send claims nothing.
  addon_->on("send_direct", [](const json&) -> json { throw std::string("SMTP refused"); });
  const auto before = mail_duty::load_threads(data);
  EXPECT_EQ(run("mail_send", {{"account_id", "acc1"}, {"to", "x@y.example"}, {"subject", "fail"}}).error(), "SMTP refused");
  EXPECT_EQ(mail_duty::load_threads(data), before);
}

TEST_F(MailToolsTest, ASendThatMayHaveGoneOutIsNeverToldToRetry) {
  // The call then ends through the two-second command timeout set up in the fixture.
  addon_->silent_ = true;  // the frame reaches the add-on, no answer comes back
  auto r = run("mail_send", {{"account_id", "acc1"}, {"to", "x@y.example"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("may have been sent"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("check the account's Sent folder"), std::string::npos);
  // Cuts the link for real. The bridge may need a moment to notice, so the test waits before it
  // sends again and expects the other error.
  addon_.reset();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (mail_bridge::is_connected() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  auto unlinked = run("mail_send", {{"account_id", "acc1"}, {"to", "x@y.example"}});
  EXPECT_EQ(unlinked.error(), mail_bridge::kNotLinked) << "a send that never left may be retried";
}

TEST_F(MailToolsTest, AttachmentsComeOnlyFromTheAgentsFilesOrTheChat) {
  const fs::path home = dir_.home();
  quillmere::testing::write_file(files() / "report.txt", "quarterly numbers");
  quillmere::testing::write_file(home / ".ssh" / "id_ed25519", "KEY");
  quillmere::testing::write_file(home / ".git-credentials", "https://u:p@host");
  quillmere::testing::write_file(home / ".thunderbird" / "p.default" / "logins.json", "{}");
  quillmere::testing::write_file(home / ".config" / "some-app" / "credentials.json", "{}");
  quillmere::testing::write_file(home / "notes.txt", "not granted to this chat");
  quillmere::testing::write_file(dir_.data() / "user" / "USER" / "USER.md", "me");
  // The link lies inside the agent's own folder but points at a protected file, so the decision
  // has to rest on the target and not on where the path seems to be.
  fs::create_symlink(home / ".git-credentials", files() / "innocent.txt");
  quillmere::testing::write_file(dir_.data() / "agents" / "ivra" / "Chats" / "s1" / "attachments" / "pic.txt", "chat file");
  // The length is given because the literal contains a zero byte, at which it would otherwise end.
  // The same bytes serve as a harmless file that the scanner still rates as dangerous.
  quillmere::testing::write_file(files() / "tool.exe", std::string("MZ\x90\x00", 4) + std::string(64, '\0'));
  struct Case {
    json attachment;
    std::optional<std::string> session;
    const char* refusal;  // null: attached
  };
  // A relative path is taken from the data directory, and spaces around a chat attachment's name
  // are ignored. A chat file needs a session and a bare name without path parts. Giving a session
  // does not open the rest of the home folder: notes.txt is refused even with "s1".
  const Case cases[] = {
      {{{"path", (files() / "report.txt").string()}}, {}, nullptr},
      {{{"path", "agents/ivra/Files/report.txt"}}, {}, nullptr},
      {{{"attachment", " pic.txt "}}, "s1", nullptr},
      {{{"path", "~/.ssh/id_ed25519"}}, {}, "Protected location"},
      {{{"path", "~/.git-credentials"}}, {}, "Protected location"},
      {{{"path", (home / ".thunderbird" / "p.default" / "logins.json").string()}}, {}, "Protected location"},
      {{{"path", "~/.config/some-app/credentials.json"}}, {}, "Protected location"},
      {{{"path", "~/notes.txt"}}, "s1", "Protected location"},
      {{{"path", "user/USER/USER.md"}}, {}, "Protected location"},
      {{{"path", (files() / "innocent.txt").string()}}, {}, "Protected location"},
      {{{"attachment", "../s2/x"}}, "s1", "Invalid attachment filename"},
      {{{"attachment", "pic.txt"}}, {}, "carries no chat session"},
      {{{"attachment", "gone.txt"}}, "s1", "Chat attachment not found"},
      {{{"name", "x"}}, {}, "each attachment needs"},
      {{{"path", (files() / "tool.exe").string()}}, {}, "scans as DANGEROUS"},
  };
  for (const auto& c : cases) {
    auto r = run("mail_save_draft", {{"account_id", "acc1"}, {"to", "x@y.example"}, {"subject", "s"},
                                     {"attachments", json::array({c.attachment})}},
                 "ivra", c.session);
    if (!c.refusal) {
      ASSERT_TRUE(r) << c.attachment.dump() << ": " << r.error();
      const json a = addon_->last("save_draft")["compose"]["attachments"][0];
      // Only the presence of content is checked here, which shows that the file was read and
      // encoded into the frame.
      EXPECT_FALSE(a["content_base64"].get<std::string>().empty());
    } else {
      ASSERT_FALSE(r) << c.attachment.dump();
      EXPECT_NE(r.error().find(c.refusal), std::string::npos) << c.attachment.dump() << ": " << r.error();
    }
  }
}

TEST_F(MailToolsTest, AnAttachmentOverTheSendCapIsRefusedInWords) {
  // One byte over the limit, the smallest size that has to be refused.
  quillmere::testing::write_file(files() / "big.bin", std::string(static_cast<std::size_t>(kSendAttachmentCap) + 1, 'x'));
  auto r = run("mail_save_draft", {{"account_id", "acc1"}, {"to", "x@y.example"}, {"subject", "s"},
                                   {"attachments", json::array({{{"path", (files() / "big.bin").string()}}})}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("attachment too large"), std::string::npos);
}

TEST_F(MailToolsTest, IntakeLandsCleanFilesInReceivedAndQuestionedOnesInQuarantine) {
  std::string served_name = "invoice.txt";
  std::string served_bytes = "plain text";
  // Captures both strings by reference, so the test can change what is served. It does so only
  // between calls, and each call returns after its answer has arrived.
  addon_->on("get_attachment", [&](const json&) {
    return json{{"name", served_name}, {"size", served_bytes.size()}, {"content_base64", crypto::base64_encode(served_bytes)}};
  });
  const json call{{"account_id", "acc2"}, {"message_id", 4}, {"part_name", "1.2"}};
  auto clean = run("mail_get_attachment", call);
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ((*clean)["quarantined"], false);
  EXPECT_EQ((*clean)["scan_verdict"], "clean");
  EXPECT_EQ(quillmere::testing::read_file(files() / "Received" / "invoice.txt"), "plain text");
  // A second download never replaces the first.
  served_bytes = "second";
  // The taken name gets a number before the extension, giving "invoice (1).txt".
  auto again = run("mail_get_attachment", call);
  ASSERT_TRUE(again);
  EXPECT_EQ(quillmere::testing::read_file(files() / "Received" / "invoice.txt"), "plain text");
  EXPECT_EQ(quillmere::testing::read_file(files() / "Received" / "invoice (1).txt"), "second");

  served_name = "setup.exe";
  served_bytes = std::string("MZ\x90\x00", 4) + std::string(64, '\0');
  auto bad = run("mail_get_attachment", call);
  ASSERT_TRUE(bad) << bad.error();
  // Quarantine is not an error: the call succeeds and reports where things stand, so callers have
  // to look at this flag.
  EXPECT_EQ((*bad)["quarantined"], true);
  EXPECT_TRUE(fs::exists(files() / "Quarantine" / "setup.exe"));
  // The scan report is stored next to the file, under its full name plus ".scan.txt".
  const std::string sidecar = quillmere::testing::read_file(files() / "Quarantine" / "setup.exe.scan.txt");
  EXPECT_NE(sidecar.find("Verdict: DANGEROUS"), std::string::npos);
  auto promote = run("mail_attachment_promote", {{"name", "setup.exe"}});
  ASSERT_FALSE(promote);
  EXPECT_NE(promote.error().find("promotion refused"), std::string::npos);
  // A refused promotion leaves the file where it was.
  EXPECT_TRUE(fs::exists(files() / "Quarantine" / "setup.exe"));
  EXPECT_NE(run("mail_attachment_promote", {{"name", "nothing.txt"}}).error().find("nothing to promote"), std::string::npos);
}

// Taken names cost no extra write of the attachment: it is written once and lands under the
// first free name.
TEST_F(MailToolsTest, IntakeWritesAnAttachmentOnceWhateverNamesAreTaken) {
  addon_->on("get_attachment", [](const json&) {
    return json{{"name", "scan.pdf"}, {"content_base64", crypto::base64_encode("%PDF-1.7 body")}};
  });
  const json call{{"account_id", "acc2"}, {"message_id", 4}, {"part_name", "2"}};
  // These two downloads take "scan.pdf" and "scan (1).pdf", so the third has to pass over two
  // names.
  ASSERT_TRUE(run("mail_get_attachment", call));
  ASSERT_TRUE(run("mail_get_attachment", call));
  // Declared before the fault, whose hook refers to it, and therefore still alive when the fault
  // is lifted.
  int writes = 0;
  // Used here to count and not to break anything: the hook runs at each write under Received, and
  // the checks below still expect the complete content. It is installed after the first two
  // downloads, so only the third is counted.
  fsio::FaultPlan counting{
      .point = fsio::FaultPoint::kShortWrite, .path_contains = "Received", .lasting = true, .stall = [&] { ++writes; }};
  fsio::ScopedFault fault(counting);
  auto third = run("mail_get_attachment", call);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ((*third)["path"], (files() / "Received" / "scan (2).pdf").string());
  EXPECT_EQ(quillmere::testing::read_file(files() / "Received" / "scan (2).pdf"), "%PDF-1.7 body");
  EXPECT_EQ(writes, 1);
}

TEST_F(MailToolsTest, TheDeclaredSizeCapRefusesBeforeAnyTransfer) {
  // The size comes from the caller's parameter, which allows a refusal before the add-on is asked
  // at all.
  auto r = run("mail_get_attachment", {{"account_id", "acc2"}, {"message_id", 4}, {"part_name", "1"}, {"size", kDownloadCap + 1}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("attachment too large"), std::string::npos);
  EXPECT_TRUE(addon_->frames().empty());
  // The refusal also comes before the target folder is created.
  EXPECT_FALSE(fs::exists(files() / "Received"));
}

TEST_F(MailToolsTest, AChosenDestinationIsTheAgentsOwnFilesOnly) {
  addon_->on("get_attachment", [](const json&) { return json{{"name", "a.txt"}, {"content_base64", crypto::base64_encode("x")}}; });
  const json base{{"account_id", "acc2"}, {"message_id", 4}, {"part_name", "1"}};
  // Covers a home folder, a secret folder, the user's own area inside the data directory and a
  // place outside both. The empty frame list below shows that the destination is checked before
  // the attachment is fetched.
  for (const char* dest : {"~/Downloads", "~/.ssh", "user/USER", "/tmp"}) {
    json p = base;
    p["dest_dir"] = dest;
    auto r = run("mail_get_attachment", p);
    ASSERT_FALSE(r) << dest;
    EXPECT_NE(r.error().find("Protected location \xE2\x80\x94 not writable"), std::string::npos) << dest;
  }
  EXPECT_TRUE(addon_->frames().empty());
  json own = base;
  // This subfolder does not exist yet, so the download has to create it.
  own["dest_dir"] = (files() / "Invoices").string();
  auto ok = run("mail_get_attachment", own);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(quillmere::testing::read_file(files() / "Invoices" / "a.txt"), "x");
}

}  // namespace
}  // namespace quillmere::mail_tools
