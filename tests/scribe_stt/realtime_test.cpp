// Realtime transcription sessions against a stand-in of the service's socket (a WebSocket server
// of the test's own on loopback): what is sent (address, key header, chunk messages), what comes
// back as "scribe-ws" events, the ends; and a voice-loop cloud session through the same socket.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/event_catalog.h"
#include "crypto/base64.h"
#include "scribe_stt/commands.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "voice_service.h"
#include "voice_loop/call_loop.h"
#include "voice_loop/capture.h"
#include "voice_loop/event.h"

namespace quillmere::scribe_stt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using websocket::testing::next_message;

TEST(ScribeParams, ModelIdsStrategiesAndKeyTerms) {
  for (const auto& [id, want] : std::vector<std::pair<std::string, bool>>{
           {"scribe_v2", true}, {"SCRIBE-anything", true}, {"Scribe_V3_Live", true}, {"eleven_multilingual_v2", false}, {"", false}})
    EXPECT_EQ(is_scribe_model_id(id), want) << id;
  EXPECT_EQ(commit_strategy_for("SCRIBE_V3_LIVE", std::nullopt), "turn_prediction");
  EXPECT_EQ(commit_strategy_for("scribe_v2_realtime", std::nullopt), "vad");
  EXPECT_EQ(commit_strategy_for("scribe_v3_live", std::string("manual")), "manual");
  EXPECT_EQ(commit_strategy_for("scribe_v3_live", std::string("")), "");

  std::vector<std::string> many(51, "t");
  many[50] = "last";
  const auto joined = keyterms_param(many);
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::count(joined->begin(), joined->end(), ','), 49);
  EXPECT_EQ(joined->find("last"), std::string::npos);
  std::string accented;
  for (int i = 0; i < 25; ++i) accented += "ü";
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "ü";
  EXPECT_EQ(keyterms_param({std::string(25, 'k'), accented, ""}), std::string(20, 'k') + "," + twenty + ",");
  EXPECT_FALSE(keyterms_param({}));

  ScribeWsOpenArgs a;
  a.model_id = "scribe_v2_realtime";
  EXPECT_EQ(realtime_target(a), "/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=vad");
  a.language_code = "fr";
  a.diarize = false;
  a.keyterms = std::vector<std::string>{};
  EXPECT_EQ(realtime_target(a),
            "/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=vad&language_code=fr"
            "&diarize=false");
  EXPECT_EQ(chunk_message("QUJD", true, 16000, std::string("earlier")),
            R"({"audio_base_64":"QUJD","commit":true,"message_type":"input_audio_chunk","previous_text":"earlier","sample_rate":16000})");
}

TEST(ScribeEvents, ServerMessagesByType) {
  struct Case {
    Json message;
    std::optional<Json> event;
  };
  const std::vector<Case> cases = {
      {{{"type", "partial_transcript"}, {"text", "hel"}}, Json{{"session_id", "s"}, {"kind", "partial"}, {"text", "hel"}}},
      {{{"message_type", "committed_transcript"}, {"text", "hello"}},
       Json{{"session_id", "s"}, {"kind", "committed"}, {"text", "hello"}}},
      {{{"message_type", "auth_error"}, {"message", "bad key"}},
       Json{{"session_id", "s"}, {"kind", "error"}, {"text", "bad key"}, {"code", "auth_error"}}},
      {{{"message_type", "commit_throttled"}, {"detail", "slow down"}},
       Json{{"session_id", "s"}, {"kind", "error"}, {"text", "slow down"}, {"code", "commit_throttled"}}},
      {{{"message_type", "quota_exceeded"}}, Json{{"session_id", "s"}, {"kind", "error"}, {"code", "quota_exceeded"}}},
      {{{"message_type", "session_started"}, {"session_id", "svc-42"}},
       Json{{"session_id", "s"}, {"kind", "session_started"}, {"text", "svc-42"}}},
      {{{"message_type", "warning"}, {"message", "noisy"}}, Json{{"session_id", "s"}, {"kind", "warning"}, {"text", "noisy"}}},
      {{{"message_type", 3}, {"type", "partial_transcript"}, {"text", "x"}},
       Json{{"session_id", "s"}, {"kind", "partial"}, {"text", "x"}}},
      {{{"message_type", "something_new"}}, std::nullopt},
      {{{"text", "no type"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto e = parse_server_event("s", c.message);
    ASSERT_EQ(e.has_value(), c.event.has_value()) << c.message;
    if (!e) continue;
    EXPECT_EQ(e->payload(), *c.event) << c.message;
    EXPECT_TRUE(app::payload_fits_catalog("scribe-ws", e->payload()));
  }
}

class Realtime : public ::testing::Test, protected testing::CommandDriver, protected websocket::testing::VoiceServiceStandIn {
 protected:
  Realtime() {
    app::ModuleRegistration scope(table_, "scribe_stt", {}, {"scribe_ws_open", "scribe_ws_send", "scribe_ws_close",
                                                            "scribe_batch_transcribe"});
    register_commands(table_);
  }
  ~Realtime() override { stop_scribe_sessions(); }

  Json open(const std::string& id, Json extra = Json::object()) {
    Json args{{"session_id", id}, {"model_id", "scribe_v2_realtime"}};
    args.update(extra);
    return ok("scribe_ws_open", {{"args", args}});
  }
  Json send(const std::string& id, const std::string& audio, std::optional<std::string> previous = std::nullopt) {
    Json args{{"session_id", id}, {"audio_base_64", audio}, {"sample_rate", 16000}};
    if (previous) args["previous_text"] = *previous;
    return ok("scribe_ws_send", {{"args", args}});
  }
  std::vector<Json> scribe_events() {
    std::vector<Json> out;
    for (const auto& r : handle_->records())
      if (r.event == "scribe-ws") out.push_back(r.payload);
    return out;
  }
  Json wait_closed(const std::string& id) {
    for (int i = 0; i < 2000; ++i) {
      for (const auto& e : scribe_events())
        if (e["session_id"] == id && e["kind"] == "closed") return e;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no close of " << id;
    return {};
  }
};

TEST_F(Realtime, ChunksGoOutAndServerMessagesComeBackAsEvents) {
  EXPECT_EQ(open("s1", {{"keyterms", {"alpha", "beta"}}}), (Json{{"success", true}, {"error", nullptr}}));
  auto [peer, request] = service_.next();
  ASSERT_TRUE(peer);
  EXPECT_EQ(request.target,
            "/v1/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=vad&keyterms=alpha,beta");
  EXPECT_EQ(request.header("xi-api-key"), "el-key");
  // A second open of a live id changes nothing.
  EXPECT_EQ(open("s1")["success"], true);

  send("s1", "AAAA");
  send("s1", "BBBB", std::string("too late"));
  auto first = next_message(*peer);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(Json::parse((*first)->data),
            (Json{{"audio_base_64", "AAAA"}, {"commit", false}, {"message_type", "input_audio_chunk"}, {"sample_rate", 16000}}));
  auto second = next_message(*peer);
  ASSERT_TRUE(second && *second);
  EXPECT_FALSE(Json::parse((*second)->data).contains("previous_text"));  // only ever on the first chunk

  ASSERT_TRUE(peer->send({false, R"({"message_type":"partial_transcript","text":"hel"})"}));
  ASSERT_TRUE(peer->send({false, "not json"}));
  ASSERT_TRUE(peer->send({false, R"({"message_type":"committed_transcript","text":"hello"})"}));
  peer->close(std::nullopt);  // a close frame without payload
  const Json closed = wait_closed("s1");
  EXPECT_EQ(closed, (Json{{"session_id", "s1"}, {"kind", "closed"}, {"text", ""}, {"ws_code", 1005}}));
  const auto events = scribe_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["kind"], "partial");
  EXPECT_EQ(events[1]["text"], "hello");
  EXPECT_EQ(send_chunk_sync("s1", "CCCC", 16000).error(), "the session's socket is gone");
  EXPECT_EQ(ok("scribe_ws_send", {{"args", {{"session_id", "s1"}, {"audio_base_64", "x"}, {"sample_rate", 1}}}}),
            (Json{{"success", false}, {"error", "the session's socket is gone"}}));
}

TEST_F(Realtime, AChunkQueuedBeforeTheCloseIsSentFirstAndTheServicesEndIsReported) {
  ASSERT_EQ(open("s2", {{"previous_text", "ignored"}})["success"], true);
  auto [peer, request] = service_.next();
  ASSERT_TRUE(peer);
  send("s2", "AAAA", std::string("context"));
  EXPECT_EQ(ok("scribe_ws_close", {{"args", {{"session_id", "s2"}}}})["success"], true);
  auto chunk = next_message(*peer);
  ASSERT_TRUE(chunk && *chunk);
  EXPECT_EQ(Json::parse((*chunk)->data)["previous_text"], "context");
  auto end = next_message(*peer);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, websocket::Error::Kind::kClosed);
  EXPECT_TRUE(scribe_events().empty());  // a close by the caller reports nothing

  ASSERT_EQ(open("s3")["success"], true);
  auto [peer3, request3] = service_.next();
  ASSERT_TRUE(peer3);
  peer3.reset();  // the service goes away (its close frame says 1001)
  const Json closed = wait_closed("s3");
  EXPECT_EQ(closed["ws_code"], 1001);
  EXPECT_EQ(ok("scribe_ws_close", {{"args", {{"session_id", "never"}}}})["success"], true);
}

// A session closed and opened again under its id before its old thread ended keeps the new socket
// when the old one ends.
TEST_F(Realtime, AReopenedIdKeepsItsNewSocketWhenTheOldOneEnds) {
  ASSERT_EQ(open("same")["success"], true);
  auto [old_peer, old_request] = service_.next();
  ASSERT_TRUE(old_peer);
  ASSERT_EQ(ok("scribe_ws_close", {{"args", {{"session_id", "same"}}}})["success"], true);
  ASSERT_EQ(open("same")["success"], true);
  auto [new_peer, new_request] = service_.next();
  ASSERT_TRUE(new_peer);
  ASSERT_FALSE(next_message(*old_peer));  // the old close answered: its thread now ends
  for (int i = 0; i < 2000 && running_sessions() > 1; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(running_sessions(), 1u);
  EXPECT_EQ(send("same", "AAAA")["success"], true);
  auto chunk = next_message(*new_peer);
  ASSERT_TRUE(chunk && *chunk);
  EXPECT_EQ(Json::parse((*chunk)->data)["audio_base_64"], "AAAA");
}

TEST_F(Realtime, OpenRefusals) {
  {
    testing::ScopedEnv no_key("ELEVENLABS_API_KEY", std::nullopt);
    EXPECT_EQ(open("k"), (Json{{"success", false}, {"error", "ElevenLabs API key not configured."}}));
  }
  point_at(websocket::testing::closed_port());
  const Json refused = open("c");
  EXPECT_EQ(refused["success"], false);
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("the ws connect failed: ")) << refused;
  EXPECT_EQ(send_chunk_sync("c", "x", 16000).error(), "the session's socket is gone");
}

// A voice-loop session with a cloud model: its audio goes out as 16-bit chunks at 16 kHz and the
// service's transcripts come back as the loop's partials and finals, counted from 0; a close by
// the service is a recognition error.
TEST_F(Realtime, ACloudVoiceLoopSessionMapsTheServiceOntoTheLoop) {
  auto voice = std::make_shared<app::HeadlessAppHandle>();
  voice_loop::note_app_handle(voice);
  ASSERT_TRUE(voice_loop::voice_loop_begin(nullptr, "main", "call", "scribe_v3_live", std::nullopt, std::nullopt));
  auto [peer, request] = service_.next();
  ASSERT_TRUE(peer);
  EXPECT_NE(request.target.find("commit_strategy=turn_prediction"), std::string::npos);
  const std::vector<float> chunk(4800, 0.5f);  // 100 ms at 48 kHz
  std::string bytes(chunk.size() * 4, '\0');
  std::memcpy(bytes.data(), chunk.data(), bytes.size());
  ASSERT_TRUE(voice_loop::voice_loop_ingest("call", crypto::base64_encode(bytes), 48000));
  auto sent = next_message(*peer);
  ASSERT_TRUE(sent && *sent);
  const Json message = Json::parse((*sent)->data);
  EXPECT_EQ(message["sample_rate"], 16000);
  EXPECT_EQ(message["audio_base_64"], voice_loop::pcm16_base64(std::vector<float>(1600, 0.5f)));

  ASSERT_TRUE(peer->send({false, R"({"message_type":"partial_transcript","text":""})"}));
  ASSERT_TRUE(peer->send({false, R"({"message_type":"partial_transcript","text":"good"})"}));
  ASSERT_TRUE(peer->send({false, R"({"message_type":"committed_transcript","text":"good morning"})"}));
  ASSERT_TRUE(peer->send({false, R"({"message_type":"committed_transcript"})"}));
  ASSERT_TRUE(peer->send({false, R"({"message_type":"input_error"})"}));
  peer->close(std::nullopt);
  std::vector<Json> got;
  for (int i = 0; i < 2000 && got.size() < 6; ++i) {
    got.clear();
    for (const auto& r : voice->records())
      if (r.event == "voice-loop" && r.payload["stage"] != "call-state") got.push_back(r.payload);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(got.size(), 6u);
  // The first words heard stand for the speech start the service does not report.
  EXPECT_EQ(got[0]["stage"], "speech-start");
  got.erase(got.begin());
  EXPECT_EQ(got[0]["stage"], "partial");
  EXPECT_EQ(got[0]["utterance"], 0);
  EXPECT_EQ(got[1]["stage"], "final");
  EXPECT_EQ(got[1]["text"], "good morning");
  EXPECT_EQ(got[1]["utterance"], 0);
  EXPECT_EQ(got[2]["text"], "");
  EXPECT_EQ(got[2]["utterance"], 1);
  EXPECT_EQ(got[3], (Json{{"stage", "asr-error"}, {"session", "call"}, {"at_ms", got[3]["at_ms"]}, {"code", "input_error"},
                          {"message", "the transcription failed"}}));
  EXPECT_EQ(got[4]["code"], "closed");
  EXPECT_EQ(got[4]["message"], "the transcription connection was closed");
  ASSERT_TRUE(voice_loop::voice_loop_end("call"));
  voice_loop::note_app_handle(nullptr);
}

// Talking over the agent's spoken answer in a cloud call: the first words heard pause it; an
// acknowledgement resumes it, a real turn cuts it off. Each utterance's start is announced once,
// and a final with nothing heard announces none.
TEST_F(Realtime, TalkingOverTheSpokenAnswerInterruptsACloudCall) {
  auto voice = std::make_shared<app::HeadlessAppHandle>();
  voice_loop::note_app_handle(voice);
  ASSERT_TRUE(voice_loop::voice_loop_begin(nullptr, "main", "talk", "scribe_v2_realtime", std::nullopt, std::nullopt));
  auto [peer, request] = service_.next();
  ASSERT_TRUE(peer);
  using voice_loop::LoopReport;
  ASSERT_TRUE(voice_loop::loop_mod::handle_report("talk", LoopReport::kThinking));
  ASSERT_TRUE(voice_loop::loop_mod::handle_report("talk", LoopReport::kPlaybackStarted));
  auto stages = [&] {
    std::vector<std::string> out;
    for (const auto& r : voice->records()) {
      if (r.event != "voice-loop") continue;
      const auto& p = r.payload;
      const std::string stage = p["stage"];
      out.push_back(stage == "barge-in" ? "barge-in " + p["action"].get<std::string>()
                    : stage == "call-state" ? p["state"].get<std::string>() : stage);
    }
    return out;
  };
  auto wait_for = [&](std::size_t n) {
    for (int i = 0; i < 2000 && stages().size() < n; ++i) std::this_thread::sleep_for(5ms);
    return stages();
  };
  for (const char* m : {R"({"message_type":"partial_transcript","text":"mm"})", R"({"message_type":"partial_transcript","text":"mhm"})",
                        R"({"message_type":"committed_transcript","text":"mhm"})"})
    ASSERT_TRUE(peer->send({false, m}));
  EXPECT_EQ(wait_for(11),
            (std::vector<std::string>{"listening", "thinking", "speaking", "speech-start", "barge-in pause", "interrupted", "partial",
                                      "partial", "final", "barge-in resume", "speaking"}));
  const std::size_t before = stages().size();
  for (const char* m : {R"({"message_type":"committed_transcript"})", R"({"message_type":"committed_transcript","text":"wait, stop there"})"})
    ASSERT_TRUE(peer->send({false, m}));
  auto after = wait_for(before + 7);
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_EQ(after, (std::vector<std::string>{"final", "speech-start", "barge-in pause", "interrupted", "final", "barge-in cancel",
                                             "listening"}));
  ASSERT_TRUE(voice_loop::voice_loop_end("talk"));
  voice_loop::note_app_handle(nullptr);
}

// Only a model the remote service lists sends audio off the machine: a local model whose name
// merely begins like the service's, or one installed under the service's very name, stays local.
TEST_F(Realtime, ALocalModelNamedLikeTheServicesKeepsTheAudioHere) {
  EXPECT_TRUE(is_cloud_stt_model("Scribe_V2_Realtime"));
  EXPECT_FALSE(is_cloud_stt_model("scribe-whisper-local"));
  std::set<std::string> installed{"scribe-whisper-local", "scribe_v2"};
  voice_loop::set_local_recognizer({[&](const fs::path&, std::string_view m) -> Status {
                                      if (installed.contains(std::string(m))) return {};
                                      return fail("local_runtime: asr model is not installed");
                                    },
                                    [](std::string_view, std::span<const float>, std::uint32_t, std::stop_token) -> Result<std::string> {
                                      return std::string("local");
                                    }});
  for (const std::string model : {"scribe-whisper-local", "scribe_v2"}) {
    ASSERT_TRUE(voice_loop::voice_loop_begin(nullptr, "main", "here", model, std::nullopt, std::nullopt)) << model;
    EXPECT_FALSE(voice_loop::session_counters("here")->cloud) << model;
    ASSERT_TRUE(voice_loop::voice_loop_end("here"));
  }
  EXPECT_EQ(running_sessions(), 0u);
  ASSERT_TRUE(voice_loop::voice_loop_begin(nullptr, "main", "there", "scribe_v2_realtime", std::nullopt, std::nullopt));
  EXPECT_TRUE(voice_loop::session_counters("there")->cloud);
  ASSERT_TRUE(voice_loop::voice_loop_end("there"));
  voice_loop::set_local_recognizer({});
}

}  // namespace
}  // namespace quillmere::scribe_stt
