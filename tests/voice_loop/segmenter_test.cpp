// The segmenter over hand-made probability sequences: onset and hysteresis, the hangover, the
// validity of short segments, the end of turn and what does not produce one.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "voice_loop/segmenter.h"

namespace quillmere::voice_loop {
namespace {

using K = SegmentEvent::Kind;

struct Seen {
  std::uint32_t frame;  // 1-based
  SegmentEvent event;
};

// A fresh segmenter is fed one probability per frame and gives at most one event for each. Frames
// are counted from 1, so an event's time is its frame number times 32 ms.
std::vector<Seen> run(const std::vector<float>& probs) {
  Segmenter s;
  std::vector<Seen> out;
  for (std::size_t i = 0; i < probs.size(); ++i)
    if (auto e = s.feed(probs[i])) out.push_back({static_cast<std::uint32_t>(i + 1), *e});
  return out;
}

// Each pair is a probability and the number of frames it lasts.
std::vector<float> seq(std::initializer_list<std::pair<float, int>> parts) {
  std::vector<float> v;
  for (auto [p, n] : parts) v.insert(v.end(), static_cast<std::size_t>(n), p);
  return v;
}

TEST(Segmenter, EventsOfProbabilitySequences) {
  struct Case {
    std::string name;
    std::vector<float> probs;
    std::vector<Seen> want;
  };
  // Comparisons with NaN are false, so it reaches neither threshold and has to count as a low
  // frame.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the first case frame 8 is the last voiced one, frames 9 to 16 are the eight low ones, so
  // the segment closes at 16 x 32 = 512 ms and the turn at frame 30. A segment too short to be
  // valid still leads to a turn end. In the resuming case the turn would have closed at frame 13 +
  // 14 = 27, but speech at frame 16 calls that off.
  const std::vector<Case> cases = {
      {"onset at exactly 0.5 on frame 3, closes on the 8th low frame, turn 14 frames later",
       seq({{0.1f, 2}, {0.5f, 1}, {0.9f, 5}, {0.0f, 30}}),
       {{3, {K::kSpeechStart, 96, false}}, {16, {K::kSpeechEnd, 512, true}}, {30, {K::kTurnEnd, 960, false}}}},
      {"seven low frames keep the segment open", seq({{0.9f, 4}, {0.1f, 7}, {0.9f, 1}}), {{1, {K::kSpeechStart, 32, false}}}},
      {"three voiced frames are too short, four are enough",
       seq({{0.9f, 3}, {0.0f, 8}, {0.0f, 30}, {0.9f, 4}, {0.0f, 8}}),
       {{1, {K::kSpeechStart, 32, false}},
        {11, {K::kSpeechEnd, 352, false}},
        {25, {K::kTurnEnd, 800, false}},
        {42, {K::kSpeechStart, 1344, false}},
        {53, {K::kSpeechEnd, 1696, true}}}},
      {"0.35 during speech counts as voiced and resets the silence",
       seq({{0.9f, 1}, {0.2f, 7}, {0.35f, 1}, {0.2f, 7}}),
       {{1, {K::kSpeechStart, 32, false}}}},
      {"0.4 does not open a segment while idle", seq({{0.4f, 40}}), {}},
      {"no turn end before a segment has closed, however long the silence", seq({{0.0f, 200}}), {}},
      {"speech resuming between its end and the turn end keeps the turn open",
       seq({{0.9f, 5}, {0.0f, 10}, {0.9f, 5}, {0.0f, 8}}),
       {{1, {K::kSpeechStart, 32, false}}, {13, {K::kSpeechEnd, 416, true}}, {16, {K::kSpeechStart, 512, false}},
        {28, {K::kSpeechEnd, 896, true}}}},
      {"after the turn end more silence gives nothing", seq({{0.9f, 5}, {0.0f, 100}}),
       {{1, {K::kSpeechStart, 32, false}}, {13, {K::kSpeechEnd, 416, true}}, {27, {K::kTurnEnd, 864, false}}}},
      {"NaN is silence", seq({{0.9f, 4}, {nan, 8}}), {{1, {K::kSpeechStart, 32, false}}, {12, {K::kSpeechEnd, 384, true}}}},
  };
  for (const Case& c : cases) {
    const auto got = run(c.probs);
    // This check must be fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].frame, c.want[i].frame) << c.name << " #" << i;
      EXPECT_EQ(got[i].event, c.want[i].event) << c.name << " #" << i;
    }
  }
}

TEST(Segmenter, TheClockAdvancesPerFrameFed) {
  Segmenter s;
  EXPECT_EQ(s.at_ms(), 0u);
  for (int i = 0; i < 5; ++i) s.feed(0.0f);
  // Five frames of 32 ms; the clock counts frames fed, not real time.
  EXPECT_EQ(s.at_ms(), 160u);
  s.feed(0.7f);
  EXPECT_TRUE(s.is_speaking());
}

TEST(SegmenterDeath, AnEndTurnWindowNotAboveTheHangoverStops) {
  SegmentPolicy p;
  // Equal windows are refused as well, so the limit is strict.
  p.end_turn_ms = p.hangover_ms;
  // The message is matched as a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(Segmenter{p}, "the end-turn window must exceed the hangover \\(the turn closes after the segment\\)");
}

}  // namespace
}  // namespace quillmere::voice_loop
