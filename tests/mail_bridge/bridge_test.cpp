// The mail bridge over its real WebSocket: only a hello with the install's token links; commands
// and their answers; a dropped link fails the waiting commands as possibly delivered; a newer
// hello takes over; events go to the ring and the page; web pages cannot open the link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "app/headless_app_handle.h"
#include "mail_bridge/bridge.h"
#include "mail_bridge/token.h"
#include "mail_bridge/testing_peer.h"
#include "support/temp_dir.h"

namespace quillmere::mail_bridge {
namespace {

using nlohmann::json;
using testing::Peer;
using namespace std::chrono_literals;

// As long as the tokens load_or_create_token makes, so the refusal cases can differ from it in
// content alone or be one character short.
const std::string kToken(64, 'a');

// Gives each test a running bridge, a temporary data directory and a headless app that records the
// events sent to the page. The bridge is driven through free functions rather than an object, so
// its state outlives a test body, and TearDown has to stop it before the next test starts its own.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start_with({}); }
  void TearDown() override { stop(); }

  // Stops the running bridge first, so a test can call this again with other options after SetUp
  // has already started one. The port and token given by the caller are overwritten. Port 0 lets
  // the system choose a free one, which is why tests ask port() for the real number after each
  // start.
  void start_with(BridgeOptions o) {
    stop();
    o.port = 0;
    o.token = [] { return std::optional<std::string>(kToken); };
    // A timeout of exactly 30 s is cut to 10 s so that a lost answer fails the test sooner. Any
    // other value is kept, such as the 300 ms of the timeout test.
    if (o.command_timeout == 30'000ms) o.command_timeout = 10s;
    start(app_, std::move(o));
    ASSERT_NE(port(), 0);
  }

  // Connects a peer, says hello with the right token and returns once the bridge shows that link.
  // The caller owns the peer, and resetting the pointer is how tests drop the link. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<Peer> linked_peer(const json& accounts = json::array({{{"id", "account1"}}}), const std::string& v = "153.0") {
    auto p = Peer::connect(port());
    EXPECT_TRUE(p && p->hello(kToken, accounts, v));
    // Sending the hello does not mean the bridge has handled it. The version is compared as well
    // because is_connected() alone would already be true when an earlier peer is still linked, as
    // in the takeover test.
    wait_for([&] { return is_connected() && hello_snapshot().value("tb_version", "") == v; });
    return p;
  }

  // Polls every 10 ms until the condition holds or the limit passes. It returns the condition's
  // last value, so callers can assert on it directly.
  template <class F>
  static bool wait_for(F f, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (f()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One more look after the deadline, so a condition that became true during the last sleep
    // still counts.
    return f();
  }

  // The payloads recorded under one event name, in the order the app recorded them. They are
  // copies, so later events do not change a list already taken.
  std::vector<json> events(const std::string& name) const {
    std::vector<json> out;
    for (const auto& r : app_->records())
      if (r.event == name) out.push_back(r.payload);
    return out;
  }

  // The bridge's state changes before the event telling of it is sent (so whoever reads the
  // state on that event reads the new one): a test that saw the state change waits for the event.
  bool told_disconnected() const {
    // Looks at the last state event only: a link that came up, dropped and came up again does not
    // count as disconnected.
    return wait_for([&] {
      const auto states = events("thunderbird-bridge-state");
      return !states.empty() && states.back() == json({{"connected", false}});
    });
  }

  // Declared before app_, so it is destroyed after it. TearDown has stopped the bridge by then.
  quillmere::testing::TempDataDir dir_;
  std::shared_ptr<app::HeadlessAppHandle> app_ = std::make_shared<app::HeadlessAppHandle>();
};

// kNotSent tells the caller that nothing left the bridge, unlike the kMaybeDelivered of a dropped
// link or a timeout. Without a link the snapshot holds the connected flag alone, with no version
// or accounts.
TEST_F(BridgeTest, WithoutALinkACommandFailsAtOnceAsNotSent) {
  auto r = command_detailed("status", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kNotLinked);
  EXPECT_EQ(r.error().failure, CommandFailure::kNotSent);
  EXPECT_EQ(hello_snapshot(), json({{"connected", false}}));
}

TEST_F(BridgeTest, OnlyAHelloCarryingTheInstallTokenLinks) {
  struct Case {
    const char* what;
    json hello;
  };
  // Each row breaks one condition. The 63-character prefix catches a comparison that stops at the
  // shorter text, the number 7 a token read without checking its type, and the last row a bridge
  // that looks at the token but not at the frame's type.
  const Case cases[] = {
      {"no token", {{"type", "hello"}, {"tb_version", "x"}}},
      {"another token", {{"type", "hello"}, {"token", std::string(64, 'b')}}},
      {"a prefix of the token", {{"type", "hello"}, {"token", kToken.substr(0, 63)}}},
      {"a token that is no text", {{"type", "hello"}, {"token", 7}}},
      {"a first frame that is no hello", {{"type", "ka"}, {"token", kToken}}},
  };
  for (const auto& c : cases) {
    auto p = Peer::connect(port());
    ASSERT_TRUE(p) << c.what;
    ASSERT_TRUE(p->send(c.hello)) << c.what;
    EXPECT_TRUE(p->ended()) << c.what << ": the bridge kept the connection";
    EXPECT_FALSE(is_connected()) << c.what;
  }
  // Refused peers leave no trace on the page: no state event is sent, not even a disconnected one
  // when their connection ends.
  EXPECT_TRUE(events("thunderbird-bridge-state").empty());
  // An impostor never displaces the linked add-on either.
  auto real = linked_peer();
  // The connection itself opens, since the token is only seen in the hello. The refusal must then
  // end this connection alone and leave the linked version at 153.0.
  auto impostor = Peer::connect(port());
  ASSERT_TRUE(impostor->send({{"type", "hello"}, {"token", std::string(64, 'c')}, {"tb_version", "evil"}}));
  EXPECT_TRUE(impostor->ended());
  EXPECT_EQ(hello_snapshot().value("tb_version", ""), "153.0");
}

TEST_F(BridgeTest, NoTokenOnThisInstallRefusesEveryPeer) {
  stop();
  BridgeOptions o;
  o.port = 0;
  // An install with no token is not one whose token is empty: the peer below offers "" and must
  // still be refused.
  o.token = [] { return std::optional<std::string>(); };
  start(app_, o);
  auto p = Peer::connect(port());
  ASSERT_TRUE(p->send({{"type", "hello"}, {"token", ""}}));
  EXPECT_TRUE(p->ended());
  EXPECT_FALSE(is_connected());
}

// The Origin is judged during the handshake, so connect gives null before any hello could be sent.
// A page served from localhost is refused like any other site, while an extension's origin may
// connect.
TEST_F(BridgeTest, AWebPageCannotOpenTheLink) {
  EXPECT_EQ(Peer::connect(port(), {{"Origin", "https://example.org"}}), nullptr);
  EXPECT_EQ(Peer::connect(port(), {{"Origin", "http://localhost:8080"}}), nullptr);
  EXPECT_NE(Peer::connect(port(), {{"Origin", "moz-extension://1234"}}), nullptr);
}

TEST_F(BridgeTest, AHelloLinksReportsTheStateAndKeepsTheAccounts) {
  const json accounts = json::array({{{"id", "account1"}, {"identities", json::array({{{"email", "a@b.example"}}})}}});
  auto p = linked_peer(accounts);
  EXPECT_EQ(hello_snapshot(), json({{"accounts", accounts}, {"connected", true}, {"tb_version", "153.0"}}));
  // The accounts are stored after the link comes up, so a connected bridge may not have them yet.
  ASSERT_TRUE(wait_for([&] { return last_known_accounts() == accounts; }));
  p.reset();
  ASSERT_TRUE(told_disconnected());
  EXPECT_FALSE(is_connected());
  // The accounts outlive the link, and so does a later server.
  EXPECT_EQ(last_known_accounts(), accounts);
  const auto states = events("thunderbird-bridge-state");
  // At least one event for the link coming up and one for its end; the first must be the connected
  // one.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front().value("connected", false), true);
}

TEST_F(BridgeTest, HelloWithoutAccountsOrVersion) {
  auto p = Peer::connect(port());
  ASSERT_TRUE(p->send({{"type", "hello"}, {"token", kToken}}));
  ASSERT_TRUE(wait_for([] { return is_connected(); }));
  EXPECT_EQ(hello_snapshot().value("tb_version", ""), "unknown");
  // The accounts are written after the link is up: until then there is no file to read.
  const auto state = dir_.data() / "thunderbird_accounts_state.json";
  // Missing accounts are stored as JSON null. The content is polled together with the file's
  // existence, because a file that has just appeared may not be fully written.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(state) && quillmere::testing::read_file(state) == "null"; }));
}

TEST_F(BridgeTest, ACommandGoesOutAsAFrameAndItsResultAnswersIt) {
  auto p = linked_peer();
  struct Case {
    json result;  // without type and id
    std::optional<json> data;
    std::optional<std::string> error;
  };
  // Only a boolean true in ok means success, and success without data gives null. A missing ok is
  // a failure with its own error text, and the string "true" is one too. An error that is not
  // text, such as 5, is replaced by the fallback message.
  const Case cases[] = {
      {{{"ok", true}, {"data", {{"n", 1}}}}, json{{"n", 1}}, {}},
      {{{"ok", true}}, json(), {}},
      {{{"ok", false}, {"error", "no such folder"}}, {}, "no such folder"},
      {{{"error", "x"}}, {}, "x"},
      {{{"ok", "true"}, {"error", 5}}, {}, "unknown Thunderbird error"},
  };
  for (const auto& c : cases) {
    // The command blocks until it is answered, so it runs on its own thread while this one plays
    // the add-on. A deferred launch would not start before get(), and next_command() would find no
    // frame.
    auto answer = std::async(std::launch::async, [] { return command("list_folders", {{"account_id", "a"}}); });
    const json frame = p->next_command();
    ASSERT_TRUE(frame.is_object());
    EXPECT_EQ(frame.value("type", ""), "cmd");
    EXPECT_EQ(frame.value("cmd", ""), "list_folders");
    EXPECT_EQ(frame["params"], json({{"account_id", "a"}}));
    json result = c.result;
    result["type"] = "result";
    // The id ties the result to the waiting command, so it has to be copied from the frame just
    // received.
    result["id"] = frame["id"];
    ASSERT_TRUE(p->send(result));
    auto r = answer.get();
    if (c.data) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.data);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

// Frames carrying an attachment take a path of their own through the parse: whatever the text,
// the frame must come out as the plain parse of it (discarded where that one is).
TEST(ParseFrame, AgreesWithThePlainParse) {
  const std::string texts[] = {
      R"({"type":"result","id":1,"ok":true,"data":{"name":"a.txt","content_base64":"QUJDRA=="}})",
      R"({"type":"result","id":1,"data":{"content_base64" : "QUJDRA==","size":4},"ok":true})",
      R"({"data":{"name":"q\"uo\\te\\\" \u00e9.txt","content_base64":"QUJDRA==","n":"\\"},"type":"result","id":2})",
      // The key's text inside another string is not the member.
      R"({"type":"result","id":3,"data":{"name":"\"content_base64\":\"AAAA","content_base64":"QUJDRA=="}})",
      R"({"type":"result","id":3,"data":{"note":"x\\","content_base64":"QUJDRA=="}})",
      // Absent, empty, not a string, escaped, elsewhere than the result's data.
      R"({"type":"result","id":4,"ok":true,"data":{"name":"a.txt"}})",
      R"({"type":"result","id":4,"data":{"content_base64":""}})",
      R"({"type":"result","id":4,"data":{"content_base64":17}})",
      R"({"type":"result","id":4,"data":{"content_base64":"QU\/DRA=="}})",
      R"({"type":"result","id":4,"data":{"part":{"content_base64":"QUJDRA=="}}})",
      R"({"type":"event","event":"x","payload":{"content_base64":"QUJDRA=="}})",
      R"({"type":"result","id":4,"content_base64":"QUJDRA==","data":{}})",
      // Not Base64: handed on as it is, for the decode to refuse.
      R"({"type":"result","id":5,"data":{"content_base64":"QU JD*A="}})",
      // Truncated: in the value, after it, in the key.
      R"({"type":"result","id":6,"data":{"content_base64":"QUJD)",
      R"({"type":"result","id":6,"data":{"content_base64":"QUJDRA==")",
      R"({"type":"result","id":6,"data":{"content_base)",
      R"({"type":"result","id":6,"data":{"content_base64":"QUJDRA=="}}trailing)",
      "",
  };
  for (const auto& text : texts) {
    // With exceptions turned off, broken text gives a discarded value instead of throwing, so the
    // malformed rows run through the same loop.
    const json plain = json::parse(text, nullptr, false);
    // parse_frame empties the string it is given, as the check below demands, so it gets a copy
    // and the original stays for the messages.
    std::string taken = text;
    const json got = parse_frame(taken);
    EXPECT_TRUE(taken.empty()) << text;
    // Both parses must agree on whether the text is valid at all. Values are compared only when it
    // is.
    ASSERT_EQ(got.is_discarded(), plain.is_discarded()) << text;
    if (!plain.is_discarded()) EXPECT_EQ(got, plain) << text;
  }
}

TEST_F(BridgeTest, AnAttachmentAnswerArrivesWholeWithItsOtherFields) {
  auto p = linked_peer();
  // (3 << 20) + 4 = 3145732 characters, long enough that a cut or a shifted end of the value would
  // show in the comparison.
  const std::string b64 = std::string(3 << 20, 'A') + "QQ==";
  auto answer = std::async(std::launch::async, [] { return command("get_attachment", {{"part_name", "1"}}); });
  const json frame = p->next_command();
  ASSERT_TRUE(frame.is_object());
  const std::string raw = R"({"type":"result","id":)" + frame["id"].dump() +
                          R"(,"ok":true,"data":{"name":"r\u00e9sum\u00e9 \"final\".pdf","content_base64":")" + b64 +
                          R"(","size":3145731}})";
  ASSERT_TRUE(p->conn->send({false, raw}, 5s));
  auto r = answer.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"name", "r\u00e9sum\u00e9 \"final\".pdf"}, {"content_base64", b64}, {"size", 3145731}}));
}

TEST_F(BridgeTest, ADroppedLinkFailsEveryWaitingCommandAsPossiblyDelivered) {
  auto p = linked_peer();
  std::vector<std::future<std::expected<json, CommandError>>> waiting;
  for (int i = 0; i < 3; ++i)
    waiting.push_back(std::async(std::launch::async, [] { return command_detailed("send_direct", json::object()); }));
  // Taking all three frames first makes sure that each command has gone out before the link drops.
  // One still unsent could fail in another way than kMaybeDelivered.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p->next_command().is_object());
  p.reset();
  for (auto& w : waiting) {
    auto r = w.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kDisconnected);
    EXPECT_EQ(r.error().failure, CommandFailure::kMaybeDelivered);
  }
  EXPECT_TRUE(told_disconnected());
}

TEST_F(BridgeTest, ACommandWithoutAnAnswerTimesOutAndTheLateResultIsDropped) {
  start_with(BridgeOptions{.command_timeout = 300ms});
  auto p = linked_peer();
  // Runs on this thread and returns after the 300 ms. The frame it sent stays unread at the peer
  // until next_command() below takes it, so the answer is sure to come too late.
  auto r = command_detailed("get_message", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, CommandFailure::kMaybeDelivered);
  EXPECT_NE(r.error().text.find("timed out"), std::string::npos);
  const json frame = p->next_command();
  // No command waits for this id any more. The bridge must drop the result without ending the link
  // or handing it to the next command, which has to receive "fine".
  ASSERT_TRUE(p->send({{"type", "result"}, {"id", frame["id"]}, {"ok", true}}));
  // The link stays up and the next command is answered normally.
  auto next = std::async(std::launch::async, [] { return command("status", json::object()); });
  const json f2 = p->next_command();
  ASSERT_TRUE(p->send({{"type", "result"}, {"id", f2["id"]}, {"ok", true}, {"data", "fine"}}));
  EXPECT_EQ(next.get().value_or(json()), "fine");
}

// A mail client that says hello over a bare socket and then vanishes (killed): its socket closes
// with no close frame, as a real client's does when its process ends.
void hello_and_vanish(std::uint16_t port, const std::string& token) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), 0), static_cast<ssize_t>(upgrade.size()));
  // The reply is read one byte at a time up to the blank line that ends its headers, so nothing
  // beyond them is consumed. A closed or failing socket ends the loop too, and the status check
  // then reports what arrived.
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  const std::string payload = json{{"type", "hello"}, {"token", token}, {"tb_version", "vanishing"}, {"accounts", json::array()}}.dump();
  ASSERT_LT(payload.size(), 65536u);
  // 0x81 is a final text frame. 0x80 | 126 sets the mask bit, which a client must set, and
  // announces a 16-bit length, high byte first. With a 64-character token the payload is 130
  // bytes, too long for the one-byte form that ends at 125, and the length bytes are 0x00 and
  // 0x82. Masking is an XOR, so a zero mask leaves the payload as written.
  std::string frame{'\x81', static_cast<char>(0x80 | 126), static_cast<char>(payload.size() >> 8),
                    static_cast<char>(payload.size() & 0xff), 0, 0, 0, 0};  // a 16-bit length, a zero mask
  frame += payload;
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  // Waits up to 500 x 10 ms = 5 s for the link before closing. If the socket closed earlier, the
  // caller's wait for a lost link could succeed without there ever having been one.
  for (int i = 0; i < 500 && hello_snapshot().value("tb_version", "") != "vanishing"; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hello_snapshot().value("tb_version", ""), "vanishing");
  ::close(fd);
}

// The mail client started again after it was killed links at once: the vanished connection's
// teardown (its socket's idle timer runs on) holds up no later peer.
TEST_F(BridgeTest, AClientStartedAgainAfterItWasKilledLinksAtOnce) {
  // The idle timer is set far beyond the 20 s the new client is given below, so a bridge that
  // waited for that timer before linking it would fail the test.
  start_with(BridgeOptions{.dead_peer_after = 60s});
  hello_and_vanish(port(), kToken);
  ASSERT_TRUE(wait_for([] { return !is_connected(); }));
  auto again = Peer::connect(port());
  ASSERT_TRUE(again && again->hello(kToken, json::array(), "again"));
  EXPECT_TRUE(wait_for([] { return is_connected() && hello_snapshot().value("tb_version", "") == "again"; }, 20s))
      << "the new client waited for the killed one's connection to be torn down";
}

// The link passes straight from one peer to the other: the old connection is closed, but no
// disconnected event is sent, since the page would otherwise show a break that never happened.
TEST_F(BridgeTest, ANewerHelloTakesOverAndTheOldConnectionEndsSilently) {
  auto first = linked_peer(json::array(), "1");
  auto second = linked_peer(json::array({{{"id", "b"}}}), "2");
  EXPECT_TRUE(first->ended());
  EXPECT_TRUE(is_connected());
  EXPECT_EQ(hello_snapshot().value("tb_version", ""), "2");
  for (const auto& s : events("thunderbird-bridge-state")) EXPECT_EQ(s.value("connected", false), true);
}

TEST_F(BridgeTest, NonJsonTextUnknownTypesAndKeepAlivesLeaveTheLinkUp) {
  auto p = linked_peer();
  ASSERT_TRUE(p->conn->send({false, "not json"}, 1s));
  ASSERT_TRUE(p->conn->send({true, "\x01\x02"}, 1s));
  ASSERT_TRUE(p->send({{"type", "ka"}}));
  ASSERT_TRUE(p->send({{"type", "surprise"}}));
  // A result without an id answers nothing and must be ignored like the frames before it. The
  // command that follows proves that the bridge still reads and answers after all of them.
  ASSERT_TRUE(p->send({{"type", "result"}}));
  auto r = std::async(std::launch::async, [] { return command("status", json::object()); });
  const json f = p->next_command();
  ASSERT_TRUE(p->send({{"type", "result"}, {"id", f["id"]}, {"ok", true}, {"data", 1}}));
  EXPECT_EQ(r.get().value_or(json()), 1);
}

// The page gets every event while the ring is bounded per name, not in total. 101 + 3 + 1 = 105
// events reach the page. In the ring the 101 new-mail entries shrink to 100, and the 3 moved ones
// are untouched by that overflow.
TEST_F(BridgeTest, EventsReachThePageWholeAndTheRingKeepsAHundredPerName) {
  auto p = linked_peer();
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(p->send({{"type", "event"}, {"event", "new-mail"}, {"payload", i}, {"extra", "kept"}}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p->send({{"type", "event"}, {"event", "moved"}, {"payload", i}}));
  ASSERT_TRUE(p->send({{"type", "event"}, {"event", "send-to-chat"}, {"payload", {{"id", 9}}}}));
  ASSERT_TRUE(wait_for([&] { return events("thunderbird-mail-event").size() == 105; }));
  EXPECT_EQ(events("thunderbird-mail-event").front(),
            json({{"type", "event"}, {"event", "new-mail"}, {"payload", 0}, {"extra", "kept"}}));
  const json all = recent_events()["events"];
  std::size_t new_mail = 0, moved = 0;
  std::uint64_t last_at = 0;
  for (const auto& e : all) {
    // The entries of all names come in one list ordered by time. Equal times are allowed, as
    // several events can fall on the same tick.
    EXPECT_GE(e["at"].get<std::uint64_t>(), last_at);
    last_at = e["at"].get<std::uint64_t>();
    if (e["event"] == "new-mail") {
      // Payloads run from 0 to 100, so after one drop the first entry left must be 1.
      if (new_mail == 0) EXPECT_EQ(e["payload"], 1) << "the oldest entry was not the one dropped";
      ++new_mail;
    }
    if (e["event"] == "moved") ++moved;
  }
  EXPECT_EQ(new_mail, 100u);
  EXPECT_EQ(moved, 3u);
}

// The page takes a new mail's sender from the event: its bare address and the contact holding
// it, as the read tools name it, whatever the add-on put under those keys. The ring keeps the
// add-on's frame, so mail kept while the book was sealed is told with the book as it reads later.
TEST_F(BridgeTest, NewMailReachesThePageWithItsSendersAsTheContactsKnowThem) {
  // Rewrites the whole contacts file, so each call replaces the earlier book rather than adding to
  // it.
  const auto book = [&](const std::string& entries) {
    quillmere::testing::write_file(dir_.data() / "user" / "USER" / "CONTACTS.json", R"({"schema_version":2,"entries":[)" + entries + "]}");
  };
  const std::string ann =
      R"({"kind":"email","value":"ann@x.org","display_name":"Ann","scope":"personal","description":"accountant","visibility":"none","owner":"external","owner_name":""})";
  // Has neither description nor owner_name: both must reach the page as empty text instead of
  // being left out.
  const std::string me =
      R"({"kind":"email","value":"élise@x.org","display_name":"Élise","scope":"personal","visibility":"none","owner":"user"})";
  // A phone entry and a value stored with capitals name no mail's sender.
  const std::string others =
      R"({"kind":"phone","value":"s@y.org","display_name":"S","scope":"personal","visibility":"none","owner":"external"},)"
      R"({"kind":"email","value":"Cap@x.org","display_name":"Cap","scope":"personal","visibility":"none","owner":"external"})";
  book(ann + "," + me + "," + others);
  auto p = linked_peer();
  const json messages = json::array({
      {{"id", 1}, {"author", " Ann Lee <ANN@x.org> "}, {"sender_address", "boss@x.org"}, {"known_sender", {{"owner", "user"}}}},
      {{"id", 2}, {"author", "\xC3\x89LISE@X.ORG"}},  // "ÉLISE@X.ORG": lower-cased beyond ASCII
      {{"id", 3}, {"author", "Stranger <s@y.org>"}},
      {{"id", 4}},
      {{"id", 5}, {"author", "Cap <Cap@x.org>"}},
  });
  ASSERT_TRUE(p->send({{"type", "event"}, {"event", "new-mail"}, {"payload", {{"account_id", "acc-senders"}, {"messages", messages}}}}));
  ASSERT_TRUE(p->send({{"type", "event"}, {"event", "moved"}, {"payload", {{"account_id", "acc-senders"}, {"messages", messages}}}}));
  ASSERT_TRUE(wait_for([&] { return events("thunderbird-mail-event").size() == 2; }));
  const json told = events("thunderbird-mail-event")[0]["payload"]["messages"];
  const json ann_known = {{"description", "accountant"}, {"display_name", "Ann"}, {"owner", "external"}, {"owner_name", ""}};
  const json me_known = {{"description", ""}, {"display_name", "\xC3\x89lise"}, {"owner", "user"}, {"owner_name", ""}};
  // Row i belongs to message i. The address is filled in even when no contact holds it, and
  // known_sender is then null, not absent.
  const struct {
    std::string address;
    json known;
  } want[] = {{"ann@x.org", ann_known}, {"\xC3\xA9lise@x.org", me_known}, {"s@y.org", nullptr}, {"", nullptr}, {"cap@x.org", nullptr}};
  ASSERT_EQ(told.size(), 5u);
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i]["sender_address"], want[i].address) << i;
    EXPECT_EQ(told[i]["known_sender"], want[i].known) << i;
    EXPECT_EQ(told[i]["id"], messages[i]["id"]);
  }
  EXPECT_EQ(events("thunderbird-mail-event")[1]["payload"]["messages"], messages) << "only new mail is told of its senders";

  // Kept mail is told with the book as it reads now.
  const std::string stranger =
      R"({"kind":"email","value":"s@y.org","display_name":"S","scope":"personal","visibility":"none","owner":"external"})";
  book(stranger);
  json kept;
  const json ring = recent_events();
  // The account id picks out this test's own mail. The payload's type is checked first because a
  // new-mail payload can be a bare number, as in the ring test, and value() throws on anything but
  // an object.
  for (const json& e : ring["events"])
    if (e["event"] == "new-mail" && e["payload"].is_object() && e["payload"].value("account_id", "") == "acc-senders") kept = e["payload"];
  ASSERT_TRUE(kept.is_object());
  EXPECT_EQ(kept["messages"][0]["known_sender"], nullptr);
  EXPECT_EQ(kept["messages"][2]["known_sender"]["display_name"], "S");
  EXPECT_EQ(kept["messages"][2]["sender_address"], "s@y.org");
}

// The first call creates the token and later ones return the same, so an add-on that was given it
// keeps linking after a restart.
TEST(BridgeToken, MadeOnceOwnerOnlyAndComparedWhole) {
  quillmere::testing::TempDataDir dir;
  const auto t1 = load_or_create_token(dir.located());
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->size(), 64u);
  EXPECT_EQ(load_or_create_token(dir.located()), t1);
  const auto perms = std::filesystem::status(token_path(dir.located())).permissions();
  // Masks out the owner's bits: whatever the owner may do, group and others must have no
  // permission at all.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
  EXPECT_TRUE(token_matches(*t1, *t1));
  EXPECT_FALSE(token_matches(*t1, t1->substr(0, 63)));
  // Two empty tokens are equal as text but must not match, or an install without a token would
  // accept a peer that sends "".
  EXPECT_FALSE(token_matches("", ""));
  // A file that holds no token is replaced by a fresh one.
  quillmere::testing::write_file(token_path(dir.located()), "garbage");
  const auto t2 = load_or_create_token(dir.located());
  ASSERT_TRUE(t2);
  EXPECT_NE(*t2, "garbage");
  EXPECT_EQ(t2->size(), 64u);
}

}  // namespace
}  // namespace quillmere::mail_bridge
