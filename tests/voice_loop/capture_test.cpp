// Capture sessions through the page's commands: the chunk decoding and its errors, framing and
// resampling, the cloud relay's samples, and a call with a spoken clip from the real speech
// synthesiser through the real voice-activity model: speech start and end, the turn end, the
// stand-in recogniser's final, the call state and a barge-in; then the session's ends.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/event_catalog.h"
#include "crypto/base64.h"
#include "support/temp_dir.h"
#include "voice_fixture.h"
#include "voice_loop/call_loop.h"
#include "voice_loop/capture.h"
#include "voice_loop/prefetch.h"
#include "voice_loop/vad.h"

namespace quillmere::voice_loop {
namespace {

using testing::pcm_base64;
using testing::silence;

// A local session's fixture: a data folder (the shipped VAD model is copied into it), the event
// recorder and a recogniser that hears `words` in anything it is given.
struct LocalCall {
  // The words are moved into the lambda, which ignores the samples, so every recognition, partial
  // or final, returns the same text.
  explicit LocalCall(std::string words = "the weather is lovely this morning")
      : recognizer([w = std::move(words)](const std::vector<float>&) { return w; }) {}
  // Members are built in this order and destroyed in reverse, so the recogniser goes first and the
  // data folder last.
  testing::TempDataDir data;
  testing::VoiceEvents events;
  testing::StandInRecognizer recognizer;
};

// Sends the samples as 100 ms chunks at `rate`.
void push(const std::string& session, const std::vector<float>& samples, std::uint32_t rate) {
  // At 48000 Hz this is 4800 samples. The rate must be at least 10, since a smaller one divides to
  // zero and the loop below would not advance.
  const std::size_t chunk = rate / 10;
  // The last step may ask for more samples than are left, because `at` only moves by whole chunks.
  // A failed ASSERT leaves this helper only, and the calling test goes on.
  for (std::size_t at = 0; at < samples.size(); at += chunk)
    ASSERT_TRUE(voice_loop_ingest(session, pcm_base64(samples, at, chunk), rate)) << at;
}

TEST(CaptureChunks, DecodingErrorsComeBeforeTheSessionCheck) {
  LocalCall call;
  ASSERT_TRUE(voice_loop_begin(nullptr, "main", "s1", "ears", std::nullopt, std::nullopt));
  struct Case {
    std::string session, payload, error;
  };
  // The first payload decodes to 6 bytes, one float and two bytes over. "AAAAAA" has six
  // characters, which is not a multiple of four. The same bad text sent to an unknown session
  // still reports the payload error, so decoding runs before the lookup; only payloads that
  // decode, the empty one included, reach the session check.
  const std::vector<Case> cases = {
      {"s1", crypto::base64_encode("abcdef"), "voice_loop: pcm payload carries 6 bytes — not a f32 array"},
      {"s1", "AAAAAA", "voice_loop: pcm base64 invalid: invalid length"},
      {"nobody", "AAAAAA", "voice_loop: pcm base64 invalid: invalid length"},
      {"nobody", "", "voice_loop: unknown session 'nobody'"},
      {"nobody", pcm_base64(silence(4)), "voice_loop: unknown session 'nobody'"},
  };
  for (const Case& c : cases) {
    auto r = voice_loop_ingest(c.session, c.payload, 16000);
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error(), c.error);
  }
  // A rate no microphone has is refused before anything is resampled.
  for (std::uint32_t rate : {1u, 7999u, 384001u}) {
    // 7999 and 384001 lie one outside each end of the range. Zero is not in this list because it
    // is accepted further down.
    auto r = voice_loop_ingest("s1", pcm_base64(silence(4)), rate);
    ASSERT_FALSE(r) << rate;
    EXPECT_EQ(r.error(), fmt::format("voice_loop: sample rate {} Hz is outside 8000–384000 Hz", rate));
  }
  EXPECT_TRUE(voice_loop_ingest("s1", "", 16000));  // an empty chunk of a known session
  EXPECT_TRUE(voice_loop_ingest("s1", pcm_base64(silence(100)), 0));  // rate 0: accepted, nothing kept
  // 100 samples are less than a frame and would have shown up as pending had they been kept, so
  // zero here proves they were dropped.
  EXPECT_EQ(session_counters("s1")->pending, 0u);
  ASSERT_TRUE(voice_loop_end("s1"));
  auto again = voice_loop_end("s1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "voice_loop: unknown session 's1'");
}

TEST(CaptureChunks, FramesAreCutAcrossChunks) {
  LocalCall call;
  ASSERT_TRUE(begin("s2", "ears", std::nullopt, std::nullopt));
  // 700 samples make one frame of 512 and leave 188 waiting for the next chunk.
  ASSERT_TRUE(ingest("s2", silence(700), 16000));
  EXPECT_EQ(session_counters("s2")->frames, 1u);
  EXPECT_EQ(session_counters("s2")->pending, 188u);
  // The 188 left over and these 324 make exactly 512, so the second frame spans two chunks and
  // nothing stays pending.
  ASSERT_TRUE(ingest("s2", silence(324), 16000));
  EXPECT_EQ(session_counters("s2")->frames, 2u);
  EXPECT_EQ(session_counters("s2")->pending, 0u);
  ASSERT_TRUE(ingest("s2", silence(1536), 48000));  // 512 samples at 16 kHz
  EXPECT_EQ(session_counters("s2")->frames, 3u);
  ASSERT_TRUE(end("s2"));
}

TEST(CaptureChunks, ResamplingTo16kHz) {
  // Each sample's value is its own index, so an output value tells which input position it was
  // read from.
  std::vector<float> ramp(1536);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  // The step is 48000 / 16000 = 3 input samples, so 1536 samples give 512 and output i reads
  // position 3i.
  const auto third = resample_to_16k(ramp, 48000);
  ASSERT_EQ(third.size(), 512u);
  for (std::size_t i = 0; i < third.size(); ++i) ASSERT_FLOAT_EQ(third[i], static_cast<float>(3 * i));
  // 441 samples at 44100 Hz last 10 ms, which is 160 samples at 16 kHz.
  EXPECT_EQ(resample_to_16k(std::span(ramp).first(441), 44100).size(), 160u);
  EXPECT_TRUE(resample_to_16k(ramp, 0).empty());
  EXPECT_EQ(resample_to_16k(std::span(ramp).first(10), 16000), std::vector<float>(ramp.begin(), ramp.begin() + 10));
  // The step is 0.5, so the positions read are 0, 0.5, 1 and 1.5. The second lies halfway between
  // 0 and 1; the last is beyond the final sample and repeats it.
  const auto up = resample_to_16k(std::vector<float>{0.0f, 1.0f}, 8000);  // interpolated, last sample held
  EXPECT_EQ(up, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
}

TEST(CaptureChunks, CloudSamplesAreClamped16BitLittleEndian) {
  // Values are limited to the range -1 to 1 and scaled by 32767, so -1.5 gives -32767 and not
  // -32768. The fraction is dropped: 0.5 gives 16383.5, which becomes 16383.
  auto bytes = crypto::base64_decode(pcm16_base64(std::vector<float>{1.5f, -1.5f, 1.0f, -1.0f, 0.5f, 0.0f}));
  ASSERT_TRUE(bytes);
  std::vector<std::int16_t> v(bytes->size() / 2);
  // The low byte comes first. Both bytes pass through unsigned char because a plain char may be
  // signed, and a byte such as 0xFF would then spread its sign over the upper bits.
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::int16_t>(static_cast<unsigned char>((*bytes)[2 * i]) |
                                     (static_cast<unsigned char>((*bytes)[2 * i + 1]) << 8));
  EXPECT_EQ(v, (std::vector<std::int16_t>{32767, -32767, 32767, -32767, 16383, 0}));
}

TEST(CaptureCall, ASpokenTurnRunsTheWholeLoopAndABargeInCancelsTheReply) {
  LocalCall call("the weather is lovely this morning");
  const auto clip = testing::spoken_clip(call.data.root(), "The weather is lovely this morning", 48000);
  ASSERT_FALSE(clip.empty()) << "espeak-ng or sox is missing";
  ASSERT_TRUE(voice_loop_begin(nullptr, "main", "call", "ears", std::string("ivra"), std::string("chat-1")));
  push("call", clip, 48000);
  // Recognition runs in jobs of its own, so the finals are complete only after this wait.
  wait_for_jobs();

  const auto starts = call.events.of("speech-start");
  const auto ends = call.events.of("speech-end");
  const auto finals = call.events.of("final");
  ASSERT_GE(starts.size(), 1u);
  // A pause inside the sentence may split it into several segments, hence the lower bounds on
  // starts and finals, but it must still be a single turn.
  ASSERT_EQ(call.events.of("turn-end").size(), 1u);
  ASSERT_GE(finals.size(), 1u);
  EXPECT_EQ(finals[0]["text"], "the weather is lovely this morning");
  EXPECT_EQ(finals[0]["utterance"], 1);
  EXPECT_TRUE(ends[0]["valid"]);
  // A final carries the time at which its speech ended, not the time at which the recogniser
  // finished.
  EXPECT_EQ(finals[0]["at_ms"], ends[0]["at_ms"]);
  // The clip's speech starts after half a second of silence.
  EXPECT_GE(starts[0]["at_ms"].get<std::uint64_t>(), 352u);
  EXPECT_LE(starts[0]["at_ms"].get<std::uint64_t>(), 900u);
  // Event times are whole frames of 32 ms, so the lower bound of 352 is the end of frame 11.
  EXPECT_EQ(starts[0]["at_ms"].get<std::uint64_t>() % 32, 0u);
  // Each recognition was of 16 kHz audio in whole frames.
  for (std::size_t n : call.recognizer.lengths()) EXPECT_EQ(n % kFrameSamples, 0u);
  EXPECT_EQ(loop_mod::state_of("call"), CallState::kListening);

  // The agent answers; the user talks over it.
  ASSERT_TRUE(loop_mod::handle_report("call", LoopReport::kThinking));
  // The call has to be in playback before the clip is pushed again, as it is speech during a reply
  // that gives the barge-in events checked below.
  ASSERT_TRUE(loop_mod::handle_report("call", LoopReport::kPlaybackStarted));
  // This count is used below as an index into stages(), which relies on both lists holding the
  // same events in the same order.
  const auto seen = call.events.all().size();
  push("call", clip, 48000);
  wait_for_jobs();
  std::vector<std::string> after;
  const auto stages = call.events.stages();
  // Partials are left out because they come from recognition jobs and may fall anywhere between
  // the other events.
  for (std::size_t i = seen; i < stages.size(); ++i)
    if (stages[i] != "partial") after.push_back(stages[i]);
  // Six covers the three opening events and the final, the cancel and the return to listening.
  ASSERT_GE(after.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{"speech-start", "barge-in:pause", "call-state:interrupted"}));
  // The reply is only paused when speech starts. The cancel waits for recognised words, so it must
  // come directly after a final and directly before the call goes back to listening.
  auto cancel = std::ranges::find(after, "barge-in:cancel");
  ASSERT_NE(cancel, after.end());
  EXPECT_EQ(*(cancel - 1), "final");
  EXPECT_EQ(*(cancel + 1), "call-state:listening");
  EXPECT_EQ(loop_mod::state_of("call"), CallState::kListening);
  for (const auto& e : call.events.all()) EXPECT_TRUE(app::payload_fits_catalog("voice-loop", e)) << e;
  ASSERT_TRUE(voice_loop_end("call"));
  // The session began with an agent and a chat, so it had a memory context, and ending it must
  // remove that too.
  EXPECT_FALSE(prefetch::context_of("call"));
}

// Speech that is still open when the session ends goes to a final of its own when it holds
// 120 ms or more.
TEST(CaptureCall, EndingWithSpeechOpenTranscribesOnlyWhatHoldsFourFrames) {
  // Three frames are 96 ms and four are 128 ms, the nearest whole-frame lengths on either side of
  // the 120 ms limit.
  for (std::size_t frames : {3u, 4u}) {
    LocalCall call;
    const auto clip = testing::spoken_clip(call.data.root(), "Hello hello hello", 16000, 0.5, 0.0);
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(begin("tail", "ears", std::nullopt, std::nullopt));
    std::size_t at = 0;
    // Feeding one frame at a time lets the loop stop as soon as the open speech reaches the wanted
    // length. The size check keeps subspan inside the clip.
    while (at + kFrameSamples <= clip.size() && session_counters("tail")->speech < frames * kFrameSamples) {
      ASSERT_TRUE(ingest("tail", std::span(clip).subspan(at, kFrameSamples), 16000));
      at += kFrameSamples;
    }
    // If the clip ran out first, or the segment closed early, the count would differ and the case
    // would prove nothing.
    ASSERT_EQ(session_counters("tail")->speech, frames * kFrameSamples);
    ASSERT_TRUE(end("tail"));
    // The wait is needed for three frames as well, or an empty list could just mean that a final
    // had not arrived yet.
    wait_for_jobs();
    const auto finals = call.events.of("final");
    if (frames == 3) {
      EXPECT_TRUE(finals.empty());
    } else {
      ASSERT_EQ(finals.size(), 1u);
      // The final gets exactly the open speech: 4 x 512 = 2048 samples.
      EXPECT_EQ(call.recognizer.lengths().back(), 2048u);
    }
  }
}

TEST(CaptureCall, AFailedRecognitionStillGivesAnEmptyFinal) {
  testing::TempDataDir data;
  testing::VoiceEvents events;
  // This recogniser returns empty text and no error. Empty text gives no partial event, yet the
  // utterance still gets its final.
  testing::StandInRecognizer deaf([](const std::vector<float>&) { return std::string(); });
  const auto clip = testing::spoken_clip(data.root(), "Can you hear me", 48000);
  ASSERT_FALSE(clip.empty());
  ASSERT_TRUE(begin("deaf", "ears", std::nullopt, std::nullopt));
  push("deaf", clip, 48000);
  wait_for_jobs();
  const auto finals = events.of("final");
  ASSERT_GE(finals.size(), 1u);
  EXPECT_EQ(finals[0]["text"], "");
  EXPECT_TRUE(events.of("partial").empty());
  ASSERT_TRUE(end("deaf"));
}

TEST(CaptureSessions, BeginErrorsAndReplacement) {
  testing::TempDataDir data;
  testing::VoiceEvents events;
  auto empty = begin("", "ears", std::nullopt, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "voice_loop: empty session id");

  // The model check fails, so the session never reaches transcription and the second callback can
  // be null. The check's message must come back to the page unchanged, and no session may remain.
  set_local_recognizer({[](const std::filesystem::path&, std::string_view m) -> Status {
                          return fail(fmt::format("local_runtime: asr model '{}' is not installed", m));
                        },
                        nullptr});
  auto missing = voice_loop_begin(nullptr, "main", "s", "nothing-here", std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "local_runtime: asr model 'nothing-here' is not installed");
  EXPECT_FALSE(session_counters("s"));

  testing::StandInRecognizer ears([](const std::vector<float>&) { return std::string("hi"); });
  // An empty chat id counts as no chat, even though an agent is given.
  ASSERT_TRUE(begin("s", "ears", std::string("ivra"), std::string("")));
  EXPECT_FALSE(prefetch::context_of("s"));  // no chat session: no memory context
  ASSERT_TRUE(ingest("s", silence(2048), 16000));
  EXPECT_EQ(session_counters("s")->frames, 4u);
  // Beginning a local session under a live id replaces it: the 4 frames from the 2048 samples are
  // gone and the new chat's context is in place.
  ASSERT_TRUE(begin("s", "ears", std::string("ivra"), std::string("chat-9")));
  EXPECT_EQ(session_counters("s")->frames, 0u);  // replaced: fresh counters
  EXPECT_EQ(prefetch::context_of("s"), (VoiceMemoryCtx{"ivra", "chat-9"}));
  // begin was called four times on this recorder, and the two refused calls left no call-state
  // event.
  EXPECT_EQ(events.of("call-state").size(), 2u);
  ASSERT_TRUE(end("s"));
}

TEST(CaptureSessions, CloudSessionsRelayTheirAudio) {
  testing::TempDataDir data;
  testing::VoiceEvents events;
  struct Sent {
    std::string session, audio;
    std::uint32_t rate;
  };
  // The callbacks share ownership of these lists, so the lists live as long as the installed
  // transcriber may write to them.
  auto sent = std::make_shared<std::vector<Sent>>();
  auto closed = std::make_shared<std::vector<std::string>>();
  set_cloud_transcriber({[](std::string_view m) { return m.starts_with("scribe"); },
                         [](app::AppHandlePtr, const std::string&, const std::string&) -> Status { return {}; },
                         [sent](const std::string& s, std::string audio, std::uint32_t rate) -> Status {
                           sent->push_back({s, std::move(audio), rate});
                           return {};
                         },
                         [closed](const std::string& s) { closed->push_back(s); }});
  ASSERT_TRUE(voice_loop_begin(nullptr, "main", "cloud", "scribe_v2_realtime", std::nullopt, std::nullopt));
  // Unlike a local session, a cloud session under a live id is refused and not replaced.
  auto twice = voice_loop_begin(nullptr, "main", "cloud", "scribe_v2_realtime", std::nullopt, std::nullopt);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "voice_loop: session 'cloud' already exists");
  // Three samples at 48 kHz become one at 16 kHz, read from position 0, so only the 1.5 is
  // relayed, clamped, and with the new rate of 16000.
  ASSERT_TRUE(voice_loop_ingest("cloud", pcm_base64(std::vector<float>{1.5f, -1.5f, 0.0f}), 48000));
  ASSERT_TRUE(voice_loop_ingest("cloud", "", 48000));  // nothing to send
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].rate, 16000u);
  EXPECT_EQ((*sent)[0].audio, pcm16_base64(std::vector<float>{1.5f}));
  EXPECT_TRUE(session_counters("cloud")->cloud);
  // Cloud audio goes straight to the transcriber and is not cut into frames for the local
  // voice-activity model.
  EXPECT_EQ(session_counters("cloud")->frames, 0u);
  ASSERT_TRUE(voice_loop_end("cloud"));
  EXPECT_EQ(*closed, std::vector<std::string>{"cloud"});
  // The transcriber is shared by the whole process and would otherwise stay installed for later
  // tests.
  set_cloud_transcriber({});
}

// No session outlives the page that began it: the view going away ends it, and so does a
// minute without a chunk (a page that reloaded or died sends none).
TEST(CaptureSessions, SessionsEndWithTheirViewAndWhenIdle) {
  LocalCall call;
  ASSERT_TRUE(voice_loop_begin(nullptr, "chat-window", "a", "ears", std::string("ivra"), std::string("chat-1")));
  ASSERT_TRUE(voice_loop_begin(nullptr, "other-window", "b", "ears", std::nullopt, std::nullopt));
  // Sessions are matched by the window label given at begin, so the one from the other window must
  // survive.
  end_sessions_of_webview("chat-window");
  EXPECT_FALSE(session_counters("a"));
  EXPECT_FALSE(prefetch::context_of("a"));
  EXPECT_FALSE(loop_mod::state_of("a"));
  EXPECT_TRUE(session_counters("b"));

  const auto now = std::chrono::steady_clock::now();
  // The time is passed in, so a minute of idleness needs no real waiting. Session b began a moment
  // ago and is kept.
  EXPECT_EQ(end_idle_sessions(now, kIdleLimit), 0u);
  // One session is counted, not two, because a already ended with its window.
  EXPECT_EQ(end_idle_sessions(now + kIdleLimit + std::chrono::seconds(1), kIdleLimit), 1u);
  EXPECT_FALSE(session_counters("b"));
  EXPECT_FALSE(loop_mod::state_of("b"));
}

}  // namespace
}  // namespace quillmere::voice_loop

namespace quillmere::voice_loop {
namespace {

// A recogniser whose partials wait until the test lets them go, so what the throttle does with
// one in flight is seen frame by frame.
struct HeldRecognizer {
  // Guards the fields below, which the recogniser's thread and the test both use.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  // Calls blocked at this moment; it falls again when a call returns, whereas partial_lengths
  // keeps every call made.
  int waiting = 0;
  std::vector<std::size_t> partial_lengths;
  // `released` stays true afterwards, so later recognitions pass straight through without
  // blocking.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(CaptureCall, PartialsComeEvery47FramesOfSpeechAndNeverTwoAtOnce) {
  testing::TempDataDir data;
  testing::VoiceEvents events;
  auto held = std::make_shared<HeldRecognizer>();
  set_local_recognizer({[](const std::filesystem::path&, std::string_view) -> Status { return {}; },
                        [held](std::string_view, std::span<const float> pcm, std::uint32_t, std::stop_token) -> Result<std::string> {
                          std::unique_lock lock(held->mutex);
                          // Finals would be recorded here too, so the test reads the lengths while
                          // the first segment is still open.
                          held->partial_lengths.push_back(pcm.size());
                          ++held->waiting;
                          held->changed.notify_all();
                          // Waiting gives up the mutex, so the test can look at the fields while
                          // this call is held.
                          held->changed.wait(lock, [&] { return held->released; });
                          --held->waiting;
                          return std::string("words");
                        }});
  const auto clip = testing::spoken_clip(data.root(),
                                         "We walked along the river for a long time and then we sat down near the old bridge "
                                         "to watch the boats go by", 16000, 0.5, 1.0);
  ASSERT_FALSE(clip.empty());
  ASSERT_TRUE(begin("long", "ears", std::nullopt, std::nullopt));
  std::size_t at = 0;
  // The caller must know that a whole frame is left, since subspan does not check its bounds.
  auto feed_frame = [&] {
    ASSERT_TRUE(ingest("long", std::span(clip).subspan(at, kFrameSamples), 16000));
    at += kFrameSamples;
  };
  // Up to the first partial: it holds the utterance's first 47 frames.
  while (at + kFrameSamples <= clip.size() && events.of("speech-start").empty()) feed_frame();
  while (at + kFrameSamples <= clip.size()) {
    feed_frame();
    std::lock_guard lock(held->mutex);
    if (!held->partial_lengths.empty() || held->waiting > 0) break;
    // The job may not have reached the recogniser by the time its frame is fed. Stopping at 48
    // frames keeps the loop from running on, and the timed wait below catches the late start.
    if (session_counters("long")->speech >= 48 * kFrameSamples) break;
  }
  {
    std::unique_lock lock(held->mutex);
    // The limit turns a partial that never starts into a failed assertion instead of a hang.
    held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->waiting > 0; });
    ASSERT_EQ(held->partial_lengths.size(), 1u);
    EXPECT_EQ(held->partial_lengths[0], 47u * kFrameSamples);
  }
  // While it is held, another 60 frames of speech start no second one.
  for (int i = 0; i < 60 && at + kFrameSamples <= clip.size() && session_counters("long")->speech > 0; ++i) feed_frame();
  const std::size_t open = session_counters("long")->speech;
  // 94 is twice 47, so by now a second partial would have been due if none had been in flight.
  ASSERT_GT(open, 94u * kFrameSamples) << "the clip's first segment ended too early";
  {
    std::lock_guard lock(held->mutex);
    EXPECT_EQ(held->partial_lengths.size(), 1u);
  }
  // Once it is back, the next frame of speech starts the next, with the whole utterance so far.
  held->release();
  // The first partial must have finished before the next frame is fed, or it would still hold back
  // the second.
  wait_for_jobs();
  feed_frame();
  wait_for_jobs();
  {
    std::lock_guard lock(held->mutex);
    ASSERT_EQ(held->partial_lengths.size(), 2u);
    // The partials missed meanwhile are not made up one by one; a single request carries the whole
    // utterance including the new frame.
    EXPECT_EQ(held->partial_lengths[1], open + kFrameSamples);
  }
  EXPECT_EQ(events.of("partial").size(), 2u);
  ASSERT_TRUE(end("long"));
  wait_for_jobs();
  set_local_recognizer({});
}

}  // namespace
}  // namespace quillmere::voice_loop
