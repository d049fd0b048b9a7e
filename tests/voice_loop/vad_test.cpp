// The voice-activity model: the real Silero model provisioned from the program's resources into
// the data folder's system models, on a spoken clip and on silence; stand-in graphs with the
// model's names for the failures (a state of the wrong size) and for a rate input of rank 1.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "voice_fixture.h"
#include "voice_loop/vad.h"

namespace quillmere::voice_loop {
namespace {

namespace fs = std::filesystem;

// Runs the Python script that writes a small graph and returns the graph's path. Both numbers go
// into the file name as well as to the script, so graphs of different shapes can share one
// directory: 256 and 1 give vad-256-1.onnx. A failing script is reported through EXPECT, because
// ASSERT cannot be used in a function that returns a value, and the path is returned regardless.
fs::path standin(const fs::path& dir, int state_elems, int sr_rank) {
  const fs::path out = dir / fmt::format("vad-{}-{}.onnx", state_elems, sr_rank);
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' '{}' {} {}", QM_VAD_STANDIN_SCRIPT, out.string(), state_elems, sr_rank);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

TEST(SileroVad, TheShippedModelTellsSpeechFromSilence) {
  testing::TempDataDir data;
  auto vad = SileroVad::load();
  ASSERT_TRUE(vad) << vad.error();
  EXPECT_TRUE(fs::exists(data.data() / "models" / "system" / "silero-vad" / "silero_vad.onnx"));

  const auto clip = testing::spoken_clip(data.root(), "The weather is lovely this morning", 16000, 0.5, 0.5);
  ASSERT_FALSE(clip.empty()) << "espeak-ng or sox is missing";
  float silent_max = 0, speech_max = 0;
  // The bound takes whole frames and drops a shorter tail, since speech_prob insists on the exact
  // frame length.
  for (std::size_t f = 0; f + kFrameSamples <= clip.size(); f += kFrameSamples) {
    auto p = vad->speech_prob(std::span(clip).subspan(f, kFrameSamples));
    ASSERT_TRUE(p) << p.error();
    // Half a second of lead at 16000 Hz is 8000 samples, so 6000 keeps a margin before the voice.
    // With 512-sample frames the last one counted as silence ends at 5632. The silent frames after
    // it fall to the other branch, where they cannot spoil a maximum.
    if (f + kFrameSamples <= 6000) silent_max = std::max(silent_max, *p);  // the leading silence
    else speech_max = std::max(speech_max, *p);
  }
  EXPECT_LT(silent_max, 0.2f);
  EXPECT_GT(speech_max, 0.8f);
  EXPECT_TRUE(std::ranges::any_of(vad->state(), [](float v) { return v != 0.0f; }));
}

TEST(SileroVad, AModelWhoseStateIsNot256ValuesFailsEveryFrameAndKeepsTheState) {
  testing::TempDir dir;
  auto vad = SileroVad::load_file(standin(dir.path(), 255, 0));
  ASSERT_TRUE(vad) << vad.error();
  const std::vector<float> frame(kFrameSamples, 0.25f);
  // The second round shows that a failed frame leaves the model usable and failing in the same
  // words, rather than in some half-updated condition.
  for (int i = 0; i < 2; ++i) {
    auto p = vad->speech_prob(frame);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "voice_loop: vad state shape carried 255 != 256 elems");
  }
  EXPECT_TRUE(std::ranges::all_of(vad->state(), [](float v) { return v == 0.0f; }));
}

TEST(SileroVad, TheRateGoesWithTheRankTheGraphDeclares) {
  testing::TempDir dir;
  for (int rank : {0, 1}) {
    auto vad = SileroVad::load_file(standin(dir.path(), 256, rank));
    ASSERT_TRUE(vad) << vad.error();
    std::vector<float> frame(kFrameSamples, 0.0f);
    // One negative sample makes the expected answer, 0.75, depend on the frame that was passed in
    // and not on a constant.
    frame[7] = -0.75f;
    auto p = vad->speech_prob(frame);
    ASSERT_TRUE(p) << "rank " << rank << ": " << p.error();
    EXPECT_FLOAT_EQ(*p, 0.75f);
    EXPECT_FLOAT_EQ(vad->state()[0], 1.0f);  // stateN replaced the zeros
  }
}

TEST(SileroVad, AMissingModelFileIsASessionLoadFailure) {
  testing::TempDir dir;
  auto vad = SileroVad::load_file(dir.path() / "absent.onnx");
  ASSERT_FALSE(vad);
  // The prefix alone is compared, and the rest of the message is left open.
  EXPECT_TRUE(vad.error().starts_with("voice_loop: Silero VAD session load failed: ")) << vad.error();
}

TEST(SileroVadDeath, AFrameOfAnotherLengthIsAProgrammingError) {
  testing::TempDir dir;
  auto vad = SileroVad::load_file(standin(dir.path(), 256, 0));
  ASSERT_TRUE(vad) << vad.error();
  // One sample short of a frame. The death check runs the call in a child process, so the abort
  // does not end the test program, and the cast discards a result that is never used.
  const std::vector<float> frame(511, 0.0f);
  EXPECT_DEATH((void)vad->speech_prob(frame), "exactly 512 samples");
}

}  // namespace
}  // namespace quillmere::voice_loop
