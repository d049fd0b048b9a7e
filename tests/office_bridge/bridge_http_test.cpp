/*
 * Sends HTTP requests to the bridge server and checks who gets in, what the answers say and how
 * commands travel. A command enters through state(), goes out as an event on the stream a
 * connector holds open, and comes back as a POST to the results route, which wakes the waiting
 * call. Tests that need an editor play the connector themselves, so a blocking call() runs on a
 * second thread while the test reads the stream and answers. Streams register and leave
 * asynchronously, so tests wait with eventually() before they rely on the stream count.
 */
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bridge_fixture.h"

namespace quillmere::office_bridge::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quillmere::testing::ScopedEnv;

// Uses the routes themselves as a probe: a path that does not exist answers 404 once the token has
// been accepted and 401 before that, so each row shows the verdict on the token without needing a
// working route. The public ping covers exactly GET on that path; a POST or a trailing slash falls
// back under the token check.
TEST_F(BridgeTest, TokenCheck) {
  const std::string t = token_;
  struct Case {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::string wrong(64, '0');
  // The same token with its first character percent-escaped: a token starting with 'a' becomes
  // "%61" plus the rest. The 401 expected for it below shows that the query value is compared as
  // written, without decoding.
  std::string pct = "%" + fmt::format("{:02X}", t[0]) + t.substr(1);
  // With a repeated query parameter the first one counts, so the right token followed by a wrong
  // one passes and the reverse order fails. A header, when present, settles the matter even if the
  // query holds the right token. A token one character too long or too short is refused, so
  // neither a prefix nor a suffix match is enough.
  const std::vector<Case> cases{
      {"GET", "/qm-bridge/ping", {}, 200},
      {"GET", "/qm-bridge/ping?token=" + wrong, {}, 200},
      {"POST", "/qm-bridge/ping", {{"X-QM-Bridge-Token", t}}, 404},
      {"POST", "/qm-bridge/ping", {}, 401},
      {"GET", "/qm-bridge/ping/", {}, 401},
      {"GET", "/qm-bridge/nothing", {{"x-qm-bridge-token", t}}, 404},  // header name in any case
      {"GET", "/qm-bridge/nothing?token=" + t, {{"X-QM-Bridge-Token", wrong}}, 401},  // the header decides
      {"GET", "/qm-bridge/nothing?bare&token=" + t, {}, 404},
      {"GET", "/qm-bridge/nothing?token=" + t + "&token=" + wrong, {}, 404},
      {"GET", "/qm-bridge/nothing?token=" + wrong + "&token=" + t, {}, 401},
      {"GET", "/qm-bridge/nothing?token=", {}, 401},
      {"GET", "/qm-bridge/nothing?token=" + pct, {}, 401},
      {"GET", "/qm-bridge/nothing?token=" + t + "0", {}, 401},
      {"GET", "/qm-bridge/nothing?token=" + t.substr(1), {}, 401},
      {"OPTIONS", "/qm-bridge/hello", {}, 401},
      {"OPTIONS", "/qm-bridge/hello?token=" + t, {}, 204},
  };
  for (const auto& c : cases) {
    auto a = request(port_, c.method, c.target, c.headers);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    if (c.status == 401) {
      EXPECT_EQ(a.json(), (json{{"error", "unauthorized"}}));
    }
    if (c.status == 404) {
      EXPECT_EQ(a.json(), (json{{"error", "not found"}}));
    }
  }
}

// The token that opens the bridge in the other tests is refused here once both variables are gone,
// so the check depends on the environment at the time of the request. Ping must keep answering,
// since it needs no token to compare with.
TEST_F(BridgeTest, PingIsPublicEvenWithoutAnyToken) {
  ScopedEnv none("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(request(port_, "GET", "/qm-bridge/ping").status, 200);
  EXPECT_EQ(request(port_, "POST", "/qm-bridge/hello", {{"X-QM-Bridge-Token", token_}}, "{}").status, 401);
}

TEST_F(BridgeTest, CorsOriginsAreComparedWhole) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, true},
      {"null", true},
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1:47810", true},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost:80@evil.example", false},
      {"http://localhost/path", false},
      {"https://localhost", false},
      {"http://example.com", false},
      {"moz-extension://abc", false},
  };
  for (const auto& [origin, allowed] : cases) {
    EXPECT_EQ(origin_allowed(origin), allowed) << origin.value_or("<none>");
    std::vector<std::pair<std::string, std::string>> headers;
    // A missing Origin differs from the text "null": the first sends no header at all, the second
    // sends that word. Both are allowed.
    if (origin) headers.emplace_back("Origin", *origin);
    auto a = request(port_, "GET", "/qm-bridge/ping", headers);
    EXPECT_EQ(a.status, 200);  // the origin never refuses a request
    // An absent header compares unequal to "*", so this one line demands the header for allowed
    // origins and its absence for the others.
    EXPECT_EQ(a.header("access-control-allow-origin") == std::optional<std::string>("*"), allowed)
        << origin.value_or("<none>");
  }
}

// The token travels in the query because a browser's preflight names the custom headers it wants
// to send but does not carry their values.
TEST_F(BridgeTest, PreflightEchoesTheRequestedHeaders) {
  auto a = request(port_, "OPTIONS", "/qm-bridge/results?token=" + token_,
                   {{"Origin", "http://localhost"}, {"Access-Control-Request-Headers", "x-qm-bridge-token, content-type"}});
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.header("access-control-allow-headers"), "x-qm-bridge-token, content-type");
  EXPECT_EQ(a.header("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(a.header("access-control-allow-origin"), "*");
  EXPECT_EQ(a.body, "");
  // Without Access-Control-Request-Headers there is nothing to echo, and the answer falls back to
  // Content-Type. A foreign origin still gets an answer, but without the header that would let its
  // page read one.
  auto b = request(port_, "OPTIONS", "/x?token=" + token_, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(b.header("access-control-allow-headers"), "Content-Type");
  EXPECT_FALSE(b.header("access-control-allow-origin"));
}

// Each route has its own cap and its own error text. The cap has to hold both when the client
// announces the length and when it sends chunks, where the size is known only by counting what
// arrives.
TEST_F(BridgeTest, BodyCapsHoldDeclaredOrNot) {
  struct Case {
    std::string route;
    std::size_t cap;
    std::string text;
  };
  const std::vector<Case> cases{{"hello", 4096, "hello too large"},
                                {"results", 262144, "result too large"},
                                {"send-to-chat", 16384, "payload too large"},
                                {"copy-path", 4096, "payload too large"}};
  const std::vector<std::pair<std::string, std::string>> auth{{"X-QM-Bridge-Token", token_}};
  for (const auto& c : cases) {
    // For hello this is 4095 letters and two quotes, 4097 bytes. Dropping the opening quote
    // further down leaves exactly 4096, which passes the cap but is no longer valid JSON, hence
    // the 400 instead of a 413.
    const std::string over = "\"" + std::string(c.cap - 1, 'a') + "\"";  // cap + 1 bytes
    for (bool declared : {true, false}) {
      auto a = request(port_, "POST", "/qm-bridge/" + c.route, auth, over, declared);
      EXPECT_EQ(a.status, 413) << c.route << (declared ? " declared" : " chunked");
      EXPECT_EQ(a.json(), (json{{"error", c.text}})) << c.route;
    }
    // At the cap the body is read (and found to be no good request).
    auto at = request(port_, "POST", "/qm-bridge/" + c.route, auth, over.substr(1));
    EXPECT_EQ(at.status, 400) << c.route;
  }
  auto not_json = request(port_, "POST", "/qm-bridge/hello", auth, "{nope");
  EXPECT_EQ(not_json.json(), (json{{"error", "invalid JSON"}}));
  // The byte 0xff cannot occur in UTF-8, so this body fails as text before its JSON matters and
  // gets a different error from the malformed one above.
  auto not_utf8 = request(port_, "POST", "/qm-bridge/hello", auth, "\"\xff\"");
  EXPECT_EQ(not_utf8.json(), (json{{"error", "unreadable body"}}));
}

// Follows one command through its whole life: call() blocks until a result with the command's id
// is posted, so it needs a thread of its own while this one acts as the connector.
TEST_F(BridgeTest, ACallRoundTripsThroughTheScriptedConnector) {
  auto c = connector("doc-1");
  std::variant<json, CallError> outcome;
  std::thread caller([&] { outcome = state().call("word_get_text", json{{"max_chars", 10}}, "doc-1", 20s); });
  auto cmd = c->stream().next_command(20s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ((*cmd)["op"], "word_get_text");
  EXPECT_EQ((*cmd)["params"], (json{{"max_chars", 10}}));
  EXPECT_EQ(c->answer(*cmd, true, json{{"count", 1}}).status, 200);
  // The outcome is written by the other thread; joining first makes it complete and visible before
  // it is read.
  caller.join();
  EXPECT_EQ(std::get<json>(outcome), (json{{"count", 1}}));
  // The stream's head is exactly what the connector's event source expects.
  EXPECT_TRUE(c->stream().raw().starts_with(std::string(kStreamHead))) << c->stream().raw();
}

// Commands that name no document wait when no stream is open, and the first connector to arrive
// gets them in the order they were queued. route_or_queue() returns an error or nothing, so the
// false here means the command was taken.
TEST_F(BridgeTest, QueuedCommandsComeFirstThenKeepAlives) {
  EXPECT_FALSE(state().route_or_queue({"1111111111111111", "first", nullptr}, std::nullopt));
  EXPECT_FALSE(state().route_or_queue({"2222222222222222", "second", nullptr}, std::nullopt));
  auto c = connector(std::nullopt);
  auto e1 = c->stream().next_event(20s);
  auto e2 = c->stream().next_event(20s);
  auto e3 = c->stream().next_event(20s);
  ASSERT_TRUE(e1 && e2 && e3);
  // The null given as the third field leaves no key in the frame. Each event ends with a blank
  // line, which is what makes an event source deliver it.
  EXPECT_EQ(*e1, "data: {\"cmd_id\":\"1111111111111111\",\"op\":\"first\"}\n\n");
  EXPECT_EQ(*e2, "data: {\"cmd_id\":\"2222222222222222\",\"op\":\"second\"}\n\n");
  // A line starting with a colon is a comment in an event stream: it keeps the connection busy
  // without reaching the connector as an event.
  EXPECT_EQ(*e3, ": keepalive\n\n");
}

// The text is 9940 characters, about ten thousand bytes once wrapped in its frame. A frame cut
// short would either fail to parse or give a shorter text.
TEST_F(BridgeTest, ALargeFrameArrivesWhole) {
  auto c = connector("big");
  const std::string text(10000 - 60, 'x');
  state().notify("word_insert_text", json{{"text", text}}, "big");
  auto cmd = c->stream().next_command(20s);
  ASSERT_TRUE(cmd);
  EXPECT_EQ((*cmd)["params"]["text"], text);
}

TEST_F(BridgeTest, AClosedConnectorLeavesTheQueueWithinTheKeepAlive) {
  auto c = connector("gone");
  // Taken once the stream is up, so that a higher count later can be put down to the disconnect
  // and not to the connect.
  const auto connected_events = events(kSessionEvent).size();
  EXPECT_GE(connected_events, 1u);
  c->stream().close();
  // No command is sent: the stream's own keep-alive finds the closed connection.
  EXPECT_TRUE(eventually([] { return state().stream_count() == 0; }));
  EXPECT_TRUE(eventually([&] { return events(kSessionEvent).size() > connected_events; }));
  // A command addressed to a document without a stream is refused at once, unlike one that names
  // no document, which is queued.
  auto err = state().route_or_queue({"3333333333333333", "op", nullptr}, "gone");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, EnqueueErrorKind::NoStreamForDocument);
}

// The query is read literally: "%20" stays as it is, the key is case-sensitive, and the first
// docId decides even when empty, so "docId=&docId=d" gives a stream without a document and not
// "d".
TEST_F(BridgeTest, StreamDocumentComesFromTheQueryAsWritten) {
  struct Case {
    std::string query;
    std::optional<std::string> doc;
  };
  const std::vector<Case> cases{{"docId=a1&token=" + token_, "a1"},
                                {"token=" + token_ + "&docId=b%202", "b%202"},
                                {"token=" + token_ + "&DocId=c", std::nullopt},
                                {"token=" + token_ + "&docId=&docId=d", std::nullopt}};
  for (const auto& c : cases) {
    CommandStream s(port_, "/qm-bridge/commands/stream?" + c.query);
    ASSERT_TRUE(eventually([] { return state().stream_count() == 1; })) << c.query;
    auto inv = state().stream_inventory_ms();
    EXPECT_EQ(inv.at(0).doc_id, c.doc) << c.query;
    s.close();
    // The next case reads entry 0 of the inventory, so this stream has to be gone before another
    // one opens.
    ASSERT_TRUE(eventually([] { return state().stream_count() == 0; }));
  }
}

TEST_F(BridgeTest, Results) {
  const std::vector<std::pair<std::string, std::string>> auth{{"X-QM-Bridge-Token", token_}};
  // Unknown and empty ids are accepted and ignored.
  EXPECT_EQ(request(port_, "POST", "/qm-bridge/results", auth, R"({"cmd_id":"ffffffffffffffff","ok":true})").status, 200);
  EXPECT_EQ(request(port_, "POST", "/qm-bridge/results", auth, R"({"cmd_id":"","ok":true})").status, 200);
  // An array, an object without the key and a numeric id all end in the same error: the id must be
  // present and must be a string.
  for (const std::string body : {"[]", "{}", R"({"cmd_id":5})"}) {
    auto a = request(port_, "POST", "/qm-bridge/results", auth, body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.json(), (json{{"error", "missing cmd_id"}}));
  }
  // "ok" must be the JSON true; anything else is a failure carrying "error" (or null).
  auto c = connector("r");
  // The text "true" is not the boolean, so the first round fails and the second succeeds. The
  // posted result carries neither a value nor an error, which is why success yields null and the
  // failure text ends in "null".
  for (const auto& [ok, expect_ok] : std::vector<std::pair<json, bool>>{{"true", false}, {true, true}}) {
    std::variant<json, CallError> outcome;
    std::thread caller([&] { outcome = state().call("op", nullptr, "r", 20s); });
    auto cmd = c->stream().next_command(20s);
    ASSERT_TRUE(cmd);
    c->post("results", json{{"cmd_id", (*cmd)["cmd_id"]}, {"ok", ok}});
    caller.join();
    EXPECT_EQ(std::holds_alternative<json>(outcome), expect_ok);
    if (expect_ok) {
      EXPECT_TRUE(std::get<json>(outcome).is_null());
    }
    if (!expect_ok) {
      EXPECT_EQ(std::get<CallError>(outcome).text(), "connector op failed: null");
    }
  }
}

// Hello must name its document, and an empty doc_id counts as missing. What it reports then shows
// up in two places, the snapshot of documents and the latest session event.
TEST_F(BridgeTest, HelloFeedsTheSession) {
  auto c = connector("h1");
  EXPECT_EQ(c->post("hello", json{{"doc_id", ""}}).json(), (json{{"error", "missing doc_id"}}));
  EXPECT_EQ(c->post("hello", json{{"doc_title", "x"}}).status, 400);
  EXPECT_EQ(c->hello({{"doc_title", "Notes.docx"}, {"editor_type", "word"}, {"dirty", "yes"}, {"dirty_known", true}}).status,
            200);
  auto docs = docs_light_snapshot();
  // One entry: the two refused hellos have added no document of their own.
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].title, "Notes.docx");
  EXPECT_EQ(docs[0].editor_type, "word");
  EXPECT_TRUE(docs[0].dirty_known);
  EXPECT_FALSE(docs[0].dirty);  // a text is no dirty state
  auto last = events(kSessionEvent).back();
  EXPECT_EQ(last["docs"][0]["doc_id"], "h1");
  EXPECT_EQ(last["docs"][0]["title"], "Notes.docx");
}

// The title in the pill is the one the connector gave in its hello, not the "ignored" sent with
// the payload. The location "A1:B3" appears both in the visible label and after the # of the link.
TEST_F(BridgeTest, SendToChatRaisesTheHubAndInsertsAPill) {
  auto c = connector("s1");
  c->hello({{"doc_title", "Budget Q3.xlsx"}, {"editor_type", "cell"}});
  auto ok = c->post("send-to-chat", json{{"schema", 2}, {"ts", "2026-05-01T10:00:00Z"}, {"doc_title", "ignored"},
                                         {"doc_id", "s1"}, {"doc_url", ""}, {"object_type", "cells"}, {"location", "A1:B3"},
                                         {"geometry", {0, 0, 100.5, 20}}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json(), json::object());
  auto pills = events("composer:insert-ref");
  ASSERT_EQ(pills.size(), 1u);
  EXPECT_EQ(pills[0]["fileTag"], "[@Budget Q3.xlsx: A1:B3](qmfile://office/Budget Q3.xlsx#A1:B3)");
  EXPECT_EQ(pills[0]["ooDocId"], "s1");
  EXPECT_EQ(pills[0]["geometry"], (json{0, 0, 100.5, 20}));
  auto bad = c->post("send-to-chat", json{{"schema", 3}, {"ts", ""}});
  EXPECT_EQ(bad.status, 400);
  // Validation does not stop at the first problem: all five come back together. doc_id and doc_url
  // may be empty, as the empty doc_url above shows, but they may not be left out.
  EXPECT_EQ(bad.json()["errors"], (json{"schema must be 1 or 2", "field 'ts' must be a non-empty string",
                                       "field 'doc_title' must be a non-empty string",
                                       "field 'doc_id' must be a string (may be empty)",
                                       "field 'doc_url' must be a string (may be empty)"}));
  // Still the one pill from the good request; the refused one inserted nothing.
  EXPECT_EQ(events("composer:insert-ref").size(), 1u);
}

TEST_F(BridgeTest, CopyPathOnlyForAKnownPath) {
  const auto ws = data_.root() / "ws";
  std::filesystem::create_directories(ws / "sub");
  quillmere::testing::write_file(ws / "sub/Plan.docx", "x");
  // The relative path is worked out against a registered workspace: below ws the file becomes
  // "sub/Plan.docx".
  write_registry({{"w1", ws}});
  auto reported = connector("known");
  reported->hello({{"doc_title", "Plan.docx"}, {"doc_path", (ws / "sub/Plan.docx").string()}});
  auto guessed = connector("guess");
  guessed->hello({{"doc_title", "Plan.docx"}});
  const std::vector<std::pair<std::string, std::string>> auth{{"X-QM-Bridge-Token", token_}};
  EXPECT_EQ(request(port_, "POST", "/qm-bridge/copy-path", auth, R"({"doc_id":""})").json(),
            (json{{"error", "doc_id is required"}}));
  // A document found only by a title scan has no saved path to hand out.
  auto g = request(port_, "POST", "/qm-bridge/copy-path", auth, R"({"doc_id":"guess"})");
  EXPECT_EQ(g.status, 404);
  EXPECT_EQ(g.json(), (json{{"error", "no saved path for this document"}}));
  EXPECT_EQ(request(port_, "POST", "/qm-bridge/copy-path", auth, R"({"doc_id":"known"})").status, 200);
  EXPECT_EQ(request(port_, "POST", "/qm-bridge/copy-path", auth, R"({"doc_id":"known","relative":true})").status, 200);
  auto copies = events("onlyoffice:copy-path");
  // One event for each accepted request and none for the two refused ones. When the relative form
  // is asked for, it takes the place of "path" and the separate relativePath key is dropped.
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0], (json{{"docId", "known"}, {"docTitle", "Plan.docx"}, {"path", (ws / "sub/Plan.docx").string()},
                             {"relativePath", "sub/Plan.docx"}}));
  EXPECT_EQ(copies[1], (json{{"docId", "known"}, {"docTitle", "Plan.docx"}, {"path", "sub/Plan.docx"}}));
}

// The server is already running, so the call must change nothing; a second listener on port 0
// would be given a port by the system and would show as a different number.
TEST_F(BridgeTest, ASecondStartStartsNoSecondListener) {
  start_server(app_, 0);
  EXPECT_EQ(server_port(), port_);
}

TEST(BridgeServer, APortInUseLeavesTheBridgeOff) {
  HttpListener holder;
  ASSERT_TRUE(holder.start(0, [](HttpExchange& e) { e.respond(200, {}, "{}"); }));
  // The bridge's server is global to the process, so one left by an earlier test would keep the
  // next start from trying the occupied port.
  stop_server();
  start_server(nullptr, holder.port());
  EXPECT_EQ(server_port(), 0);
  start_server(nullptr, 0);  // no second attempt while the first one stands
  EXPECT_EQ(server_port(), 0);
  // Clears the failed start, which would otherwise block later starts just as it blocked the one
  // above.
  stop_server();
}

}  // namespace
}  // namespace quillmere::office_bridge::testing
