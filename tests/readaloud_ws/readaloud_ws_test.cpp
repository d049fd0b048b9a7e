// Read-aloud sessions against a stand-in of the service's stream-input socket (a WebSocket server
// of the test's own on loopback): what goes out (address, key header, the first frame, the page's
// frames unchanged and in order), what comes back as "tts-stream" and "readaloud-ws" events, and
// the ends of a session from either side.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/event_catalog.h"
#include "readaloud_ws/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "voice_service.h"

namespace quillmere::readaloud_ws {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using websocket::testing::next_message;

TEST(ReadAloudLog, OutboundLinesReadTextAndTrigger) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"text":"Grüße, Welt ","try_trigger_generation":true})", "[653F] ws outbound +1.5s: text_len=12 trigger=true"},
      {R"({"text":""})", "[653F] ws outbound +1.5s: text_len=0 trigger=false"},
      {R"({"text":7,"try_trigger_generation":"yes"})", "[653F] ws outbound +1.5s: text_len=0 trigger=false"},
      {R"(["text"])", "[653F] ws outbound +1.5s: text_len=0 trigger=false"},
      {"not json: é", "[653F] ws outbound +1.5s: len=11 trigger=?"},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(outbound_log_line(message, 1.5), line) << message;
}

class ReadAloud : public ::testing::Test, protected testing::CommandDriver, protected websocket::testing::VoiceServiceStandIn {
 protected:
  ReadAloud() {
    app::ModuleRegistration scope(table_, "readaloud_ws", {}, {"readaloud_ws_open", "readaloud_ws_send", "readaloud_ws_close"});
    register_commands(table_);
  }
  ~ReadAloud() override { stop_readaloud_sessions(); }

  Json open(const std::string& id, const std::string& voice = "voice1", const std::string& model = "eleven_flash_v2_5") {
    return ok("readaloud_ws_open", {{"args", {{"session_id", id}, {"voice_id", voice}, {"model_id", model}}}});
  }
  Json send(const std::string& id, const std::string& message) {
    return ok("readaloud_ws_send", {{"args", {{"session_id", id}, {"message", message}}}});
  }
  Json close(const std::string& id) { return ok("readaloud_ws_close", {{"args", {{"session_id", id}}}}); }
  std::vector<Json> payloads(const std::string& event) {
    std::vector<Json> out;
    for (const auto& r : handle_->records())
      if (r.event == event) out.push_back(r.payload);
    return out;
  }
  // Waits (20 s at most) until `n` events of the name have arrived.
  std::vector<Json> wait_for(const std::string& event, std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      auto got = payloads(event);
      if (got.size() >= n) return got;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "fewer than " << n << " " << event << " events";
    return payloads(event);
  }
  // The next text frame the service received.
  std::string received(websocket::Connection& peer) {
    auto m = next_message(peer);
    EXPECT_TRUE(m && *m) << (m ? "nothing" : m.error().message);
    return m && *m ? (*m)->data : std::string();
  }
};

TEST_F(ReadAloud, FramesGoOutUnchangedAndAudioComesBackAsNumberedChunks) {
  EXPECT_EQ(open("r1", "v o/i?ce"), (Json{{"success", true}, {"error", nullptr}}));
  auto [peer, request] = service_.next();
  ASSERT_TRUE(peer);
  EXPECT_EQ(request.target, "/v1/text-to-speech/v%20o%2Fi%3Fce/stream-input?model_id=eleven_flash_v2_5&inactivity_timeout=60");
  EXPECT_EQ(request.header("xi-api-key"), "el-key");
  EXPECT_EQ(received(*peer), R"({"text":" ","voice_settings":{"similarity_boost":0.8,"stability":0.5,"use_speaker_boost":false}})");

  // An open session answers a second open at once, whatever its voice and model: the next socket
  // the service sees is the other session's.
  EXPECT_EQ(open("r1", "other", "other_model")["success"], true);
  ASSERT_EQ(open("r2", "voice2")["success"], true);
  auto [peer2, request2] = service_.next();
  ASSERT_TRUE(peer2);
  EXPECT_NE(request2.target.find("/text-to-speech/voice2/"), std::string::npos) << request2.target;

  const std::vector<std::string> frames = {R"({"text":"Hello there. ","try_trigger_generation":true})", "not json at all",
                                           R"({"text":""})"};
  for (const auto& f : frames) EXPECT_EQ(send("r1", f)["success"], true);
  for (const auto& f : frames) EXPECT_EQ(received(*peer), f);

  for (const char* m : {R"({"audio":"QUFB","isFinal":false})", R"({"alignment":{}})", "{broken", R"({"audio":"QkJC"})",
                        R"({"audio":null,"isFinal":true})"})
    ASSERT_TRUE(peer->send({false, m}));
  ASSERT_TRUE(peer2->send({false, R"({"isFinal":true})"}));
  const auto chunks = wait_for("tts-stream", 4);
  ASSERT_EQ(chunks.size(), 4u);
  std::vector<Json> r1;
  for (const auto& c : chunks) {
    EXPECT_TRUE(app::payload_fits_catalog("tts-stream", c)) << c;
    if (c["session"] == "r1") r1.push_back(c);
  }
  ASSERT_EQ(r1.size(), 3u);
  auto without_dispatch = [](Json c) {
    c.erase("dispatch");
    return c;
  };
  EXPECT_EQ(without_dispatch(r1[0]), (Json{{"session", "r1"}, {"index", 1}, {"src", "data:audio/mpeg;base64,QUFB"},
                                           {"done", false}, {"error", nullptr}, {"ws", true}}));
  EXPECT_EQ(r1[1]["index"], 2);
  EXPECT_EQ(r1[1]["src"], "data:audio/mpeg;base64,QkJC");
  // The final repeats the last index; a session that had no audio ends with 0.
  EXPECT_EQ(without_dispatch(r1[2]), (Json{{"session", "r1"}, {"index", 2}, {"src", nullptr}, {"done", true},
                                           {"error", nullptr}, {"ws", true}}));
  for (const auto& c : chunks)
    if (c["session"] == "r2") EXPECT_EQ(c["index"], 0);
  // One sequence across the sessions: no number twice, none skipped; rising within a session.
  std::set<std::uint64_t> numbers;
  for (const auto& c : chunks) numbers.insert(c["dispatch"].get<std::uint64_t>());
  EXPECT_EQ(numbers.size(), chunks.size());
  EXPECT_EQ(*numbers.rbegin() - *numbers.begin() + 1, chunks.size());
  for (std::size_t i = 1; i < r1.size(); ++i) EXPECT_GT(r1[i]["dispatch"], r1[i - 1]["dispatch"]);

  // A generation's end leaves the session open.
  EXPECT_EQ(send("r1", R"({"text":"More. "})")["success"], true);
  EXPECT_EQ(received(*peer), R"({"text":"More. "})");
  EXPECT_TRUE(payloads("readaloud-ws").empty());
}

TEST_F(ReadAloud, APageCloseSendsACloseFrameWithoutCodeAndReportsNothing) {
  ASSERT_EQ(open("c1")["success"], true);
  auto [peer, request] = service_.next();
  ASSERT_TRUE(peer);
  received(*peer);  // the first frame
  EXPECT_EQ(send("c1", R"({"text":"queued before the close"})")["success"], true);
  EXPECT_EQ(close("c1"), (Json{{"success", true}, {"error", nullptr}}));
  EXPECT_EQ(received(*peer), R"({"text":"queued before the close"})");
  auto end = next_message(*peer);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, websocket::Error::Kind::kClosed);
  EXPECT_EQ(end.error().close_code, websocket::kCloseNoStatus);
  for (int i = 0; i < 2000 && running_sessions() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(running_sessions(), 0u);
  EXPECT_TRUE(payloads("readaloud-ws").empty());
  EXPECT_EQ(ok("readaloud_ws_send", {{"args", {{"session_id", "c1"}, {"message", "x"}}}}),
            (Json{{"success", false}, {"error", "the session's socket is gone"}}));
  EXPECT_EQ(close("never opened")["success"], true);
}

TEST_F(ReadAloud, TheServicesEndIsAnnouncedWithItsCode) {
  struct Case {
    std::optional<std::uint16_t> code;  // none: a close frame without code
    std::string reason;
    Json event;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", {{"session_id", "e0"}, {"kind", "closed"}, {"code", 1005}, {"reason", ""}}},
      {std::uint16_t{1008}, "input timeout exceeded",
       {{"session_id", "e1"}, {"kind", "closed"}, {"code", 1008}, {"reason", "input timeout exceeded"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "e" + std::to_string(i);
    ASSERT_EQ(open(id)["success"], true);
    auto [peer, request] = service_.next();
    ASSERT_TRUE(peer);
    peer->close(cases[i].code, cases[i].reason);
    const auto events = wait_for("readaloud-ws", i + 1);
    ASSERT_EQ(events.size(), i + 1);
    EXPECT_EQ(events[i], cases[i].event);
    EXPECT_TRUE(app::payload_fits_catalog("readaloud-ws", events[i]));
    for (int k = 0; k < 2000 && running_sessions() > 0; ++k) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ok("readaloud_ws_send", {{"args", {{"session_id", id}, {"message", "{}"}}}})["error"],
              "the session's socket is gone");
  }
}

// A session closed and opened again under the same id before its old thread ended keeps its new
// socket when the old thread goes.
TEST_F(ReadAloud, AReopenedIdKeepsItsNewSocketWhenTheOldOneEnds) {
  ASSERT_EQ(open("same")["success"], true);
  auto [old_peer, old_request] = service_.next();
  ASSERT_TRUE(old_peer);
  ASSERT_EQ(close("same")["success"], true);
  ASSERT_EQ(open("same", "voice2")["success"], true);
  auto [new_peer, new_request] = service_.next();
  ASSERT_TRUE(new_peer);
  received(*old_peer);
  ASSERT_FALSE(next_message(*old_peer));  // the old close: its thread now ends
  for (int i = 0; i < 2000 && running_sessions() > 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(running_sessions(), 1u);
  EXPECT_EQ(send("same", R"({"text":"still here"})")["success"], true);
  received(*new_peer);  // the first frame
  EXPECT_EQ(received(*new_peer), R"({"text":"still here"})");
}

TEST_F(ReadAloud, OpenRefusals) {
  ASSERT_EQ(open("live")["success"], true);
  {
    testing::ScopedEnv no_key("ELEVENLABS_API_KEY", std::nullopt);
    // Refused even for a session that is open.
    EXPECT_EQ(open("live"), (Json{{"success", false}, {"error", "ElevenLabs API key not configured."}}));
  }
  point_at(websocket::testing::closed_port());
  const Json refused = open("nowhere");
  EXPECT_EQ(refused["success"], false);
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("the ws connect failed: ")) << refused;
  EXPECT_EQ(ok("readaloud_ws_send", {{"args", {{"session_id", "nowhere"}, {"message", "{}"}}}})["error"],
            "the session's socket is gone");
  {
    testing::ScopedEnv bad_key("ELEVENLABS_API_KEY", std::string("el\r\nX-Other: 1"));
    EXPECT_EQ(open("k")["error"], "the key header build failed: the key holds a control character");
  }
  // Arguments are all required.
  EXPECT_FALSE(call("readaloud_ws_open", {{"args", {{"session_id", "m"}, {"voice_id", "v"}}}}).ok);
}

}  // namespace
}  // namespace quillmere::readaloud_ws
