// The call state and barge-in: the two transition tables (capture events, playback reports) run
// on one core, the backchannel test, and the registry's recording order (each event reaches the
// page before the barge-in and call-state events it causes).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voice_fixture.h"
#include "voice_loop/call_loop.h"
#include "voice_loop/capture.h"

namespace quillmere::voice_loop {
namespace {

using E = VoiceLoopEvent;
// One-letter names keep each row of the tables below on one line.
constexpr auto L = CallState::kListening;
constexpr auto T = CallState::kThinking;
constexpr auto S = CallState::kSpeaking;
constexpr auto I = CallState::kInterrupted;

// Turns events into text for easy comparison, such as "barge-in:pause" and
// "call-state:interrupted@4096". Whatever is not a barge-in is printed as a call state, so this
// suits only the events a LoopCore returns, not capture events.
std::vector<std::string> names(const std::vector<E>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.stage == E::Stage::kBargeIn) out.push_back(std::string("barge-in:") + std::string(barge_in_name(e.action)));
    else out.push_back(std::string("call-state:") + std::string(call_state_name(e.state)) + "@" + std::to_string(e.at_ms));
  }
  return out;
}

TEST(LoopCore, CaptureEventsByState) {
  struct Case {
    CallState from;
    E event;
    CallState to;
    std::vector<std::string> out;
  };
  // Speech interrupts only while speaking. Once interrupted, a speech end whose last argument is
  // false resumes at once; with true the state waits for the final text. A final such as "Mm-hm"
  // then resumes, while "yes yes yes" cancels and goes back to listening. A final in any other
  // state changes nothing, and neither do partials, turn ends and recognizer errors.
  const std::vector<Case> cases = {
      {S, E::speech_start("s", 4096), I, {"barge-in:pause", "call-state:interrupted@4096"}},
      {L, E::speech_start("s", 10), L, {}},
      {T, E::speech_start("s", 10), T, {}},
      {I, E::speech_end("s", 500, false), S, {"barge-in:resume", "call-state:speaking@500"}},
      {I, E::speech_end("s", 500, true), I, {}},
      {S, E::speech_end("s", 500, false), S, {}},
      {I, E::final_of("s", 1, 900, "Mm-hm"), S, {"barge-in:resume", "call-state:speaking@900"}},
      {I, E::final_of("s", 1, 900, "yes yes yes"), L, {"barge-in:cancel", "call-state:listening@900"}},
      {I, E::final_of("s", 1, 900, "Yeah."), L, {"barge-in:cancel", "call-state:listening@900"}},
      {I, E::final_of("s", 1, 900, "okay okay"), S, {"barge-in:resume", "call-state:speaking@900"}},
      {I, E::final_of("s", 1, 900, ""), S, {"barge-in:resume", "call-state:speaking@900"}},
      {S, E::final_of("s", 1, 900, "stop talking please"), S, {}},
      {I, E::turn_end("s", 900), I, {}},
      {I, E::partial("s", 1, 900, "stop talking"), I, {}},
      {I, E::asr_error("s", 900, "closed", "gone"), I, {}},
  };
  for (const Case& c : cases) {
    // A new core for each row, so no state or time carries over from the one before.
    LoopCore core;
    core.state = c.from;
    EXPECT_EQ(names(core.handle_capture(c.event)), c.out) << E(c.event).payload();
    EXPECT_EQ(core.state, c.to) << E(c.event).payload();
    // The time is taken over even when the event changes no state.
    EXPECT_EQ(core.at_ms, c.event.at_ms);
  }
  // Its own kinds of event leave the time alone.
  LoopCore core;
  // 77 differs from the 5 carried by both events, so an overwritten time would show.
  core.at_ms = 77;
  EXPECT_TRUE(core.handle_capture(E::call_state("s", S, 5)).empty());
  EXPECT_TRUE(core.handle_capture(E::barge_in("s", 5, BargeInAction::kPause)).empty());
  EXPECT_EQ(core.at_ms, 77u);
}

TEST(LoopCore, PlaybackReportsByState) {
  using R = LoopReport;
  struct Case {
    CallState from;
    R report;
    CallState to;
    bool event;
  };
  // The last flag tells whether an event is expected. A report that does not fit the state is
  // ignored without an event, and stopping while already listening is silent too.
  const std::vector<Case> cases = {
      {L, R::kThinking, T, true},         {T, R::kPlaybackStarted, S, true},   {S, R::kPlaybackPaused, I, true},
      {S, R::kPlaybackFinished, L, true}, {I, R::kPlaybackResumed, S, true},   {T, R::kStopped, L, true},
      {S, R::kStopped, L, true},          {I, R::kStopped, L, true},           {L, R::kStopped, L, false},
      {S, R::kThinking, S, false},        {L, R::kPlaybackStarted, L, false},  {I, R::kPlaybackFinished, I, false},
  };
  for (const Case& c : cases) {
    LoopCore core;
    core.state = c.from;
    // Set by hand, as no capture event has run on this core to supply a time.
    core.at_ms = 1234;
    const auto out = core.handle_report("s", c.report);
    EXPECT_EQ(core.state, c.to) << static_cast<int>(c.from) << "/" << static_cast<int>(c.report);
    // An ASSERT, because out[0] is read next.
    ASSERT_EQ(out.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(out[0].stage, E::Stage::kCallState);
      EXPECT_EQ(out[0].at_ms, 1234u);  // reports carry no time: the last capture event's
    }
  }
  // A pause by the page interrupts without a barge-in; the next real final cancels.
  LoopCore core;
  core.state = S;
  (void)core.handle_report("s", R::kPlaybackPaused);
  // The core is interrupted just as after a barge-in, so the final's text decides here too; being
  // a real sentence, it cancels.
  EXPECT_EQ(names(core.handle_capture(E::final_of("s", 2, 50, "what about tomorrow"))),
            (std::vector<std::string>{"barge-in:cancel", "call-state:listening@50"}));
}

TEST(CallLoop, BackchannelsAndRealTurns) {
  // Case and surrounding spaces do not matter, and silence counts as a backchannel. The false rows
  // matter most: a real turn taken for a backchannel would make playback resume over the user.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},           {"   ", true},      {"ok", true},        {"Mm-hm", true},    {"  OKAY  ", true},
      {"okay okay", true},  {"d'accord", true}, {"va bene", true},   {"genau", true},    {"VOILÀ", true},
      {"Yeah.", false},     {"yes yes yes", false}, {"hello there", false}, {"tell me more", false},
      {"éèàù", true},       {"nein danke", false},
  };
  // The quotes make an empty or blank text visible in a failure message.
  for (const auto& [text, want] : cases) EXPECT_EQ(is_backchannel(text), want) << "'" << text << "'";
}

TEST(CallLoop, ReportNamesAreTheSixKnownOnes) {
  EXPECT_EQ(parse_loop_report("playback-resumed").value(), LoopReport::kPlaybackResumed);
  auto bad = parse_loop_report("paused");
  ASSERT_FALSE(bad);
  // The error repeats the name it was given and also lists known ones, so the caller can see what
  // is accepted.
  EXPECT_NE(bad.error().find("unknown variant `paused`"), std::string::npos);
  EXPECT_NE(bad.error().find("`playback-finished`"), std::string::npos);
}

TEST(CallLoop, BeginReportsListeningAndEachCauseComesBeforeItsEffects) {
  // Has to exist before begin(), or the first listening event would be missed.
  testing::VoiceEvents events;
  loop_mod::begin("call-1");
  // The two reports lead from listening through thinking to speaking, the one state in which the
  // speech start below causes a barge-in.
  ASSERT_TRUE(loop_mod::handle_report("call-1", LoopReport::kThinking));
  ASSERT_TRUE(loop_mod::handle_report("call-1", LoopReport::kPlaybackStarted));
  record_public(E::speech_start("call-1", 4096));
  record_public(E::final_of("call-1", 1, 4608, "hmm"));
  // The speech start comes first, then the pause and the interrupted state it causes; likewise the
  // final "hmm" comes before the resume and the return to speaking.
  EXPECT_EQ(events.stages(),
            (std::vector<std::string>{"call-state:listening", "call-state:thinking", "call-state:speaking", "speech-start",
                                      "barge-in:pause", "call-state:interrupted", "final", "barge-in:resume",
                                      "call-state:speaking"}));
  // No capture event has supplied a time yet, so the first event is at 0.
  EXPECT_EQ(events.all()[0]["at_ms"], 0);
  // Index 4 is the pause, which takes its time from the speech start that caused it.
  EXPECT_EQ(events.all()[4]["at_ms"], 4096);

  // Beginning again starts at listening with a second event.
  loop_mod::begin("call-1");
  EXPECT_EQ(loop_mod::state_of("call-1"), L);
  // Five call states came from the first run: listening, thinking, speaking, interrupted and
  // speaking again. The new beginning adds the sixth.
  EXPECT_EQ(events.of("call-state").size(), 6u);

  // After this the session is as unknown as one that never began: both give the same error with
  // their own id.
  loop_mod::end("call-1");
  auto gone = loop_mod::handle_report("call-1", LoopReport::kThinking);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "voice_loop: unknown loop session 'call-1'");
  auto never = loop_mod::handle_report("never-begun", LoopReport::kStopped);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "voice_loop: unknown loop session 'never-begun'");
  // Events of a session without a core change nothing and make nothing.
  const auto before = events.all().size();
  record_public(E::speech_start("call-1", 9000));
  // The one added event is the speech start itself: it is still recorded, but no barge-in or call
  // state follows it.
  EXPECT_EQ(events.all().size(), before + 1);
}

}  // namespace
}  // namespace quillmere::voice_loop
