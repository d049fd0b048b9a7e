// Streaming speech: the three lanes, the session numbering and closing events of the local lane
// (a stand-in small speech model on the real engine), the one-shot lane against the remote voice
// service's loopback stand-in, and the process-wide event sequence.
#include "voice_provider/streaming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/event_catalog.h"
#include "app/headless_app_handle.h"
#include "support/command_driver.h"
#include "support/media_provider_fixture.h"
#include "voice_provider/commands.h"

namespace quillmere::voice_provider {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Sends sentences through voice_tts_stream_dispatch to a headless app handle and reduces the
// recorded events to short Seen rows. seen() works as a cursor over those records, so each call
// returns only what arrived since the last one, and a test must call it to discard events it does
// not want to compare. Sessions live outside the fixture and last across calls;
// open_stream_sessions() counts them, with the nano lane in first and the realtime lane in second.
class Streaming : public quillmere::testing::MediaProviderTest {
 protected:
  Streaming() : MediaProviderTest("elevenlabs", "ELEVENLABS_API_KEY") {
    answer([](const RecordedRequest&) { return Reply::json(200, "mp3-bytes"); });
  }
  // Sessions are not owned by the fixture, so one left open here would carry its numbering into
  // the next test that uses the same id.
  ~Streaming() override { stop_stream_sessions(); }
  void install_nano() {
    const std::string cmd = std::string("/usr/bin/python3 ") + QM_MAKE_NANO_SCRIPT + " " +
                            (data_.data() / "models" / "user" / "moss-tts-nano").string();
    // A failed ASSERT leaves this helper only; the calling test goes on and then fails for want of
    // the model.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The session id is fixed, so successive calls in a test continue one session unless something
  // closed it.
  static VoiceTtsStreamArgs nano(std::string sentence, bool final, std::optional<std::string> voice = "bryn") {
    return {.session_id = "s1", .sentence = std::move(sentence), .is_final = final, .provider_id = "local",
            .model_id = "moss-tts-nano", .voice = std::move(voice), .language = {}, .agentname = {}, .mood_context = {}};
  }
  VoiceTtsStreamResult say(const VoiceTtsStreamArgs& a) { return voice_tts_stream_dispatch(&app_, a); }
  // Each event since the last look as (index, has audio, done, error), checked against the catalogue.
  struct Seen {
    std::uint32_t index;
    bool audio;
    bool done;
    std::optional<std::string> error;
    bool operator==(const Seen&) const = default;
  };
  // Checks every new event against the catalogue before reading its fields, then moves the cursor.
  // A src or error that is not a string, such as null, becomes false or nullopt.
  std::vector<Seen> seen() {
    std::vector<Seen> out;
    auto records = app_.records();
    for (std::size_t i = taken_; i < records.size(); ++i) {
      const Json& p = records[i].payload;
      EXPECT_EQ(records[i].event, "tts-stream");
      EXPECT_TRUE(app::payload_fits_catalog("tts-stream", p)) << p.dump();
      if (p["src"].is_string()) {
        EXPECT_THAT(p["src"].get<std::string>(), StartsWith("data:audio/"));
      }
      out.push_back({p["index"].get<std::uint32_t>(), p["src"].is_string(), p["done"].get<bool>(),
                     p["error"].is_string() ? std::optional<std::string>(p["error"].get<std::string>()) : std::nullopt});
    }
    taken_ = records.size();
    return out;
  }
  app::HeadlessAppHandle app_;
  std::size_t taken_ = 0;
};

TEST_F(Streaming, NanoSessionsNumberTheirChunksAcrossCallsAndCloseOnTheFinalCall) {
  install_nano();
  ASSERT_TRUE(say(nano("Hello there. How are you? The fox jumps.", false)).success);
  // One chunk per sentence, numbered 0 to 2, and no closing event because the call was not final.
  EXPECT_EQ(seen(), (std::vector<Seen>{{0, true, false, {}}, {1, true, false, {}}, {2, true, false, {}}}));
  EXPECT_EQ(open_stream_sessions().first, 1u);
  // A blank sentence closes nothing and leaves the session open.
  ASSERT_TRUE(say(nano("   ", false)).success);
  // The blank sentence's event carries index 0 although the session has reached 3. It uses up no
  // number: the next call starts at 3.
  EXPECT_EQ(seen(), (std::vector<Seen>{{0, false, true, {}}}));
  ASSERT_TRUE(say(nano("Again. Bye.", true)).success);
  // Two sentences take 3 and 4, and the closing event takes the next number, 5, without audio.
  EXPECT_EQ(seen(), (std::vector<Seen>{{3, true, false, {}}, {4, true, false, {}}, {5, false, true, {}}}));
  EXPECT_EQ(open_stream_sessions().first, 0u);
  // A new session numbers from 0 again.
  ASSERT_TRUE(say(nano("Once more.", true)).success);
  EXPECT_EQ(seen(), (std::vector<Seen>{{0, true, false, {}}, {1, false, true, {}}}));
}

TEST_F(Streaming, AnotherVoicePostureClosesTheSession) {
  install_nano();
  ASSERT_TRUE(say(nano("Hello there. Bye.", false)).success);
  // Drops the events of the first two chunks, so the next look holds only the closing event.
  seen();
  auto other = nano("And now?", false);
  // The language is part of the stream's fingerprint, so this call no longer fits the open
  // session, which began without one.
  other.language = "fr";
  auto r = say(other);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, kPostureMismatch);
  // The closing event continues the old session's numbering: chunks 0 and 1 were sent, so it is 2.
  EXPECT_EQ(seen(), (std::vector<Seen>{{2, false, true, std::string(kPostureMismatch)}}));
  EXPECT_EQ(open_stream_sessions().first, 0u);
  // The very same arguments now succeed, because the mismatch closed the old session and this call
  // opens a new one from 0.
  ASSERT_TRUE(say(other).success);
  EXPECT_EQ(seen().front().index, 0u);
  // An engine failure closes the session too: a voice the model does not have.
  stop_stream_sessions();
  // The French session was stopped just above; otherwise this call could fail on the posture
  // mismatch instead of the unknown voice.
  auto missing = say(nano("Hi.", false, "nobody"));
  EXPECT_FALSE(missing.success);
  auto events = seen();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].done);
  EXPECT_EQ(events[0].error, missing.error);
  EXPECT_EQ(open_stream_sessions().first, 0u);
}

TEST_F(Streaming, RealtimeLaneSpeaksOnlyTheDefaultVoice) {
  for (std::string voice : {"style:calm", "agentref:x", "calm"}) {
    VoiceTtsStreamArgs a{.session_id = "rt", .sentence = "Hello.", .is_final = false, .provider_id = "local",
                         .model_id = "moss-tts-realtime-q4_k_m", .voice = voice, .language = {}, .agentname = {}, .mood_context = {}};
    auto r = say(a);
    EXPECT_EQ(r.error, kRealtimeDefaultVoiceOnly) << voice;
    // Each refusal closes at index 0, as no chunk was spoken before it.
    EXPECT_EQ(seen(), (std::vector<Seen>{{0, false, true, std::string(kRealtimeDefaultVoiceOnly)}})) << voice;
  }
  // The default voice goes on to open the child, which is not installed here.
  VoiceTtsStreamArgs a{.session_id = "rt", .sentence = "Hello.", .is_final = false, .provider_id = "local",
                       .model_id = "moss-tts-realtime-q4_k_m", .voice = "style:", .language = {}, .agentname = {}, .mood_context = {}};
  // "style:" with nothing after it counts as the default voice. The call still fails, but with
  // another error, which shows it got past the voice check.
  auto r = say(a);
  EXPECT_FALSE(r.success);
  EXPECT_NE(r.error, kRealtimeDefaultVoiceOnly);
  EXPECT_EQ(open_stream_sessions().second, 0u);
}

TEST_F(Streaming, OneShotLaneSendsOneEventPerCall) {
  VoiceTtsStreamArgs a{.session_id = "r1", .sentence = "Hello.", .is_final = false, .provider_id = "elevenlabs",
                       .model_id = {}, .voice = "v1", .language = "de", .agentname = {}, .mood_context = "  "};
  // Unlike the nano lane, this one sends no separate closing event: the audio event itself carries
  // done, copied from is_final, and the index is 0 on each call.
  for (bool final : {false, true}) {
    a.is_final = final;
    ASSERT_TRUE(say(a).success);
    EXPECT_EQ(seen(), (std::vector<Seen>{{0, true, final, {}}}));
  }
  a.voice.reset();
  auto r = say(a);
  EXPECT_EQ(r.error, "ElevenLabs TTS requires a voice id");
  EXPECT_EQ(seen(), (std::vector<Seen>{{0, false, true, std::string("ElevenLabs TTS requires a voice id")}}));
  // One request for each of the two spoken calls; the call without a voice was refused before
  // reaching the service.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(Streaming, EveryEventTakesTheNextDispatchNumber) {
  for (const char* session : {"a", "b", "a"}) {
    // An empty sentence succeeds with a single event even for the unknown provider "x", so the
    // numbering can be tested without any engine or service.
    VoiceTtsStreamArgs a{.session_id = session, .sentence = "", .is_final = false, .provider_id = "x",
                         .model_id = {}, .voice = {}, .language = {}, .agentname = {}, .mood_context = {}};
    ASSERT_TRUE(say(a).success);
  }
  // With no page to send to, nothing is recorded, which is why four records are expected below,
  // but the event still takes its dispatch number.
  tts_stream_event(nullptr, TtsStreamChunk{.session = "ws", .index = 0, .src = {}, .done = true, .error = {}, .dispatch = 0, .ws = true});
  tts_stream_event(&app_, TtsStreamChunk{.session = "ws", .index = 0, .src = {}, .done = true, .error = {}, .dispatch = 0, .ws = true});
  auto records = app_.records();
  ASSERT_EQ(records.size(), 4u);
  // The counter belongs to the process and earlier tests may have moved it, so the checks are
  // relative to the first number seen. If that is 1, the records hold 1, 2, 3 and 5, and 4 went to
  // the event without a page.
  const auto first = records[0].payload["dispatch"].get<std::uint64_t>();
  EXPECT_GE(first, 1u);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(records[i].payload["dispatch"].get<std::uint64_t>(), first + i);
  EXPECT_EQ(records[3].payload["dispatch"].get<std::uint64_t>(), first + 4);  // the one without a page took a number too
  EXPECT_EQ(records[3].payload["ws"], true);
  // The ws field is left out when unset rather than sent as false.
  EXPECT_FALSE(records[0].payload.contains("ws"));
}

TEST(StreamArgs, FingerprintVoiceAndLanes) {
  VoiceTtsStreamArgs a{.session_id = "s", .sentence = "x", .is_final = false, .provider_id = "local",
                       .model_id = "moss-tts-realtime-small", .voice = {}, .language = "fr", .agentname = "nova", .mood_context = {}};
  // An absent voice keeps its label with nothing after it, so the parts stay in fixed places.
  EXPECT_EQ(stream_fingerprint(a), "moss-tts-realtime-small/voice=/lang=fr/agent=nova");
  EXPECT_TRUE(is_moss_fork_stream(a));
  // Provider ids are case-sensitive here too; "Local" does not select this lane.
  a.provider_id = "Local";
  EXPECT_FALSE(is_moss_fork_stream(a));
  a.provider_id = "local";
  // Without a model the call leaves the lane, yet the fingerprint is still formed, with an empty
  // first part.
  a.model_id.reset();
  EXPECT_FALSE(is_moss_fork_stream(a));
  EXPECT_EQ(stream_fingerprint(a), "/voice=/lang=fr/agent=nova");
  a.mood_context = " I'm so annoyed ";
  a.agentname.reset();
  // The mood text alone yields this wording: the agent name was cleared and the blanks around the
  // text do no harm.
  EXPECT_EQ(derive_stream_delivery(a), "calmer and steadier than usual, patient and grounding");
}

class StreamCommand : public Streaming, protected quillmere::testing::CommandDriver {
 protected:
  StreamCommand() {
    app::ModuleRegistration scope(table_, "voice_provider", {}, {"voice_tts", "voice_tts_stream", "voice_clone", "voice_list_voices"});
    register_commands(table_);
  }
};

TEST_F(StreamCommand, TakesItsRecordUnderArgsAndEmitsToThePage) {
  auto r = ok("voice_tts_stream", {{"args", {{"session_id", "c"}, {"sentence", "Hi."}, {"is_final", true},
                                              {"provider_id", "elevenlabs"}, {"voice", "v1"}}}});
  // On success the error key is present and null, not missing.
  EXPECT_EQ(r, (nlohmann::json{{"success", true}, {"error", nullptr}}));
  ASSERT_EQ(events(), (std::vector<std::string>{"tts-stream"}));
  // Commands emit to the driver's own handle, so the events are read from handle_ and not from the
  // fixture's app_.
  EXPECT_EQ(handle_->records()[0].payload["session"], "c");
  // is_final has no default: leaving it out fails the call with an error naming the field.
  EXPECT_THAT(error("voice_tts_stream", {{"args", {{"session_id", "c"}, {"sentence", "Hi."}, {"provider_id", "x"}}}}),
              ::testing::HasSubstr("is_final"));
}

}  // namespace
}  // namespace quillmere::voice_provider
