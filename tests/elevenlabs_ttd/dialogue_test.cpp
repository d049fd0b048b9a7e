/*
 * Runs dialogue sessions against a WebSocket server on loopback, with the test playing the
 * service. Opening connects and reserves a save path, sending passes messages on unchanged, and
 * audio that arrives goes out as dialogue-stream events. The end is reported separately as one
 * dialogue-ws event, which tests wait for because closing only answers that the request was taken.
 * Session ids tie commands and events together, so each test uses its own.
 */
#include "elevenlabs_ttd/dialogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/headless_app_handle.h"
#include "crypto/base64.h"
#include "elevenlabs_ttd/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "voice_service.h"

namespace quillmere::elevenlabs_ttd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmere::testing::ScopedEnv;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The dialogue service stands in as a WebSocket server on loopback; the hosts setting points the
// provider at it.
class Dialogue : public ::testing::Test,
                 protected quillmere::testing::CommandDriver,
                 protected websocket::testing::VoiceServiceStandIn {
 protected:
  Dialogue() {
    fs::create_directories(data_.data() / "agents" / "nova");
    app::ModuleRegistration scope(table_, "elevenlabs_ttd", {}, {"dialogue_ws_open", "dialogue_ws_send", "dialogue_ws_close"});
    register_commands(table_);
  }
  ~Dialogue() override { stop_dialogue_sessions(); }

  Json open(const std::string& id, const std::string& agent = "nova") {
    // The model id contains a space so that the escaping in the request target gets tested.
    return ok("dialogue_ws_open", {{"args", {{"session_id", id}, {"model_id", "eleven v3"}, {"agentname", agent}}}});
  }
  Json send(const std::string& id, const std::string& message) {
    return ok("dialogue_ws_send", {{"args", {{"session_id", id}, {"message", message}}}});
  }
  Json close(const std::string& id) { return ok("dialogue_ws_close", {{"args", {{"session_id", id}}}}); }

  std::vector<Json> payloads(const std::string& event) const {
    std::vector<Json> out;
    for (const auto& r : handle_->records()) {
      if (r.event == event) out.push_back(r.payload);
    }
    return out;
  }
  // The end of session `id`, waited for.
  Json lifecycle(const std::string& id) {
    // Polls for up to 2000 times 10 ms, about 20 seconds, and returns the first end recorded for
    // the id. An id used twice in one test would give the older end.
    for (int i = 0; i < 2000; ++i) {
      for (const auto& p : payloads("dialogue-ws")) {
        if (p["session_id"] == id) return p;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no end of " << id;
    return {};
  }
  static std::string audio(std::string_view bytes) { return Json{{"audio", crypto::base64_encode(bytes)}}.dump(); }
};

TEST_F(Dialogue, ChunksStreamAsEventsAndJoinIntoTheFile) {
  auto opened = open("s1");
  ASSERT_EQ(opened["success"], true) << opened.dump();
  const std::string save_path = opened["save_path"];
  EXPECT_THAT(save_path, StartsWith((data_.data() / "agents" / "nova" / "outputs" / "generated" / "dialogue-").string()));
  auto [peer, request] = service_.next();
  ASSERT_TRUE(peer);
  EXPECT_EQ(request.target, "/v1/text-to-dialogue?model_id=eleven%20v3");
  EXPECT_EQ(request.header("xi-api-key"), "el-key");

  const std::string message = R"({"inputs":[{"text":"Hi","voice_id":"a"}]})";
  EXPECT_EQ(send("s1", message), (Json{{"success", true}, {"error", nullptr}}));
  auto got = peer->receive(20s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, message);

  // Three of these six frames become events: abc, the text that is not base64, and def. Text that
  // is not JSON, a numeric audio member and a frame without audio are skipped.
  for (const std::string& frame : {audio("abc"), std::string("not json"), std::string(R"({"audio":7})"), std::string(R"({"alignment":{}})"),
                                   std::string(R"({"audio":"!!not base64"})"), audio("def")}) {
    ASSERT_TRUE(peer->send({false, frame}));
  }
  ASSERT_TRUE(peer->send({true, "binary is ignored"}));
  // The close comes after every frame above, so every chunk is in before the file is written.
  for (int i = 0; i < 2000 && payloads("dialogue-stream").size() < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(close("s1"), (Json{{"success", true}, {"error", nullptr}}));
  const Json end = lifecycle("s1");
  // The count is 3 although only two chunks could be decoded: the bad one is counted and passed on
  // as an event but adds no bytes, which leaves abcdef in the file.
  EXPECT_EQ(end, (Json{{"session_id", "s1"}, {"kind", "assembled"}, {"code", 1000}, {"reason", ""}, {"saved_path", save_path}, {"chunk_count", 3}}));
  EXPECT_EQ(quillmere::testing::read_file(save_path), "abcdef");

  const auto chunks = payloads("dialogue-stream");
  ASSERT_EQ(chunks.size(), 3u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i]["session"], "s1");
    // The index counts from 1 within the session.
    EXPECT_EQ(chunks[i]["index"], i + 1);
    EXPECT_EQ(chunks[i]["done"], false);
    EXPECT_EQ(chunks[i]["error"], nullptr);
    // Dispatch numbers only have to rise; gaps between them are allowed.
    if (i > 0) EXPECT_GT(chunks[i]["dispatch"].get<std::uint64_t>(), chunks[i - 1]["dispatch"].get<std::uint64_t>());
  }
  EXPECT_EQ(chunks[0]["src"], "data:audio/mpeg;base64," + crypto::base64_encode("abc"));
  EXPECT_EQ(chunks[1]["src"], "data:audio/mpeg;base64,!!not base64");
  // The service saw a close frame without a code.
  auto closed = peer->receive(20s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().close_code, websocket::kCloseNoStatus);
}

TEST_F(Dialogue, TheServiceEndingTheSessionIsReportedWithItsCode) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::string reason;
    int seen;
  };
  int n = 0;
  // When the service closes without a code, 1005 is reported, the number the WebSocket protocol
  // reserves for a close that carried none.
  for (const auto& c : {Case{4001, "quota", 4001}, Case{std::nullopt, "", 1005}}) {
    const std::string id = "end-" + std::to_string(n++);
    ASSERT_EQ(open(id)["success"], true);
    auto peer = service_.next().first;
    ASSERT_TRUE(peer);
    peer->close(c.code, c.reason);
    const Json end = lifecycle(id);
    // No audio came, so the kind is closed rather than assembled, and there is no saved path.
    EXPECT_EQ(end, (Json{{"session_id", id}, {"kind", "closed"}, {"code", c.seen}, {"reason", c.reason}, {"saved_path", nullptr}, {"chunk_count", 0}}));
    // The entry goes after the end is reported.
    for (int i = 0; i < 2000 && send(id, "x")["success"] == true; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(send(id, "x"), (Json{{"success", false}, {"error", "the session's socket is gone"}}));
  }
}

TEST_F(Dialogue, ReopeningAnOpenSessionConnectsNoSecondTime) {
  auto first = open("same");
  ASSERT_EQ(first["success"], true);
  auto peer = service_.next().first;
  ASSERT_TRUE(peer);
  auto again = open("same");
  EXPECT_EQ(again["success"], true);
  // The second open answers with a new save path, while messages still travel over the first
  // connection, as the next lines show.
  EXPECT_NE(again["save_path"], first["save_path"]);
  ASSERT_EQ(send("same", "one")["success"], true);
  auto got = peer->receive(20s);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, "one");
  // Closing a session that does not exist counts as success, so a caller may close without
  // checking first.
  EXPECT_EQ(close("never-opened"), (Json{{"success", true}, {"error", nullptr}}));
  close("same");
  EXPECT_EQ(lifecycle("same")["kind"], "closed");
}

// The exit sends what a session still had queued, then closes it and reports its end.
TEST_F(Dialogue, TheExitSendsWhatWasQueuedThenClosesTheSession) {
  ASSERT_EQ(open("at-exit")["success"], true);
  auto peer = service_.next().first;
  ASSERT_TRUE(peer);
  ASSERT_EQ(send("at-exit", "one")["success"], true);
  ASSERT_EQ(send("at-exit", "two")["success"], true);
  {
    // The exit runs on its own thread so that the test can read as the service meanwhile. The
    // jthread joins at the end of the block, so the checks after it see the finished exit.
    std::jthread exit([] { stop_dialogue_sessions(); });
    for (const char* expected : {"one", "two"}) {
      auto got = peer->receive(20s);
      ASSERT_TRUE(got && *got);
      EXPECT_EQ((*got)->data, expected);
    }
    auto closed = peer->receive(20s);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().close_code, websocket::kCloseNoStatus);
  }
  EXPECT_EQ(lifecycle("at-exit")["kind"], "closed");
  // After the exit the session is gone, and a late message is refused instead of being queued.
  EXPECT_EQ(send("at-exit", "three"), (Json{{"success", false}, {"error", "the session's socket is gone"}}));
}

TEST_F(Dialogue, RefusalsOpenNothing) {
  EXPECT_EQ(open("bad", "../nova")["success"], false);
  EXPECT_THAT(open("bad", "a/b")["error"].get<std::string>(), StartsWith("agent must be one plain name"));
  {
    // Limited to this block, so the key is back for the connection test below and the failure
    // there is the connection's.
    ScopedEnv no_key("ELEVENLABS_API_KEY", std::nullopt);
    EXPECT_EQ(open("k"), (Json{{"success", false}, {"error", "ElevenLabs API key not configured."}, {"save_path", nullptr}}));
  }
  // Nothing listens on this port, so the request passes the checks on name and key and fails only
  // when it connects.
  point_at(quillmere::websocket::testing::closed_port());
  EXPECT_THAT(open("refused")["error"].get<std::string>(), StartsWith("the ws connect failed: "));
  // The failed open left no session behind under its id.
  EXPECT_EQ(send("refused", "x")["error"], "the session's socket is gone");
}

}  // namespace
}  // namespace quillmere::elevenlabs_ttd
