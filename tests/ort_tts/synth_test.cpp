/*
 * Exercises speech synthesis from the noise helpers up to the WAV file written for a request. The
 * fixture has a script build small model stacks on disk once for the suite, and the tests resolve
 * a stack by id, load it and compare sample counts worked out by hand from code points. The lower
 * tests call the synthesizer directly, the later ones go through the request entry, which finds
 * the data folder by itself. Because the stacks are shared, a test that changes one has to put its
 * behaviour back, and a test that damages one needs a folder of its own.
 */
#include "ort_tts/synth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "app/log_capture.h"
#include "ort_tts/synthesize.h"
#include "support/temp_dir.h"

namespace quillmere::ort_tts {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SupertonicLatent, FramesCoverTheLongestRowAndTheMaskCutsShorterOnes) {
  // rate 1000, chunk 5·2 = 10 samples a frame, 3·2 = 6 channels
  auto [one, one_mask] = sample_noisy_latent(std::vector<float>{0.2f}, 1000, 5, 2, 3);
  // 0.2 s at rate 1000 is 200 samples, and 200 / 10 gives 20 frames. The axes are row, channel,
  // frame.
  EXPECT_THAT(one.shape, ElementsAre(1, 6, 20));
  EXPECT_THAT(one_mask.shape, ElementsAre(1, 1, 20));
  EXPECT_THAT(one_mask.data, Each(1.0f));

  // 0.041 s is 41 samples, or 4.1 frames, which rounds up to 5. The second row is therefore live
  // for frames 0 to 4 and masked from 5 on.
  auto [two, two_mask] = sample_noisy_latent(std::vector<float>{0.2f, 0.041f}, 1000, 5, 2, 3);
  EXPECT_THAT(two.shape, ElementsAre(2, 6, 20));
  for (std::size_t t = 0; t < 20; ++t) EXPECT_EQ(two_mask.get(1, 0, t), t < 5 ? 1.0f : 0.0f) << t;
  // Both rows are stored with the longest row's 20 frames, so the tail of the shorter one has to
  // hold exact zeros and not leftover noise. The check on frame 0 shows that the row was not
  // simply zeroed throughout.
  for (std::size_t c = 0; c < 6; ++c) {
    for (std::size_t t = 5; t < 20; ++t) EXPECT_EQ(two.get(1, c, t), 0.0f);
    EXPECT_NE(two.get(1, c, 0), 0.0f);
  }

  // Without frames the batch and channel sizes stay in the shape; only the last axis and the data
  // are empty.
  auto [none, none_mask] = sample_noisy_latent(std::vector<float>{0.0f}, 1000, 5, 2, 3);
  EXPECT_THAT(none.shape, ElementsAre(1, 6, 0));
  EXPECT_TRUE(none.data.empty());
  EXPECT_TRUE(none_mask.data.empty());
  // A negative or NaN duration counts as none.
  auto [neg, neg_mask] = sample_noisy_latent(std::vector<float>{-1.0f, std::nanf("")}, 1000, 5, 2, 3);
  EXPECT_THAT(neg.shape, ElementsAre(2, 6, 0));
}

TEST(SupertonicLatent, NoiseIsStandardNormalAndCountsTruncate) {
  // The fixed seed repeats the same generator sequence on each run, so the tolerances below do not
  // pass or fail by luck.
  std::mt19937 gen(7);
  double sum = 0, squares = 0;
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) {
    const float v = normal_sample(gen);
    // Stops at the first bad draw, because one infinity or NaN would spoil both running sums.
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    squares += double{v} * v;
  }
  // Variance is the mean of the squares less the square of the mean. With 200000 draws the
  // standard error is about 0.0022 for the mean and 0.0032 for the variance, so both tolerances
  // are roughly nine errors wide.
  const double mean = sum / kDraws, variance = squares / kDraws - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(variance, 1.0, 0.03);

  // Casting a negative, NaN or too large float to an unsigned integer is undefined in C++, so the
  // conversion has to settle these cases itself: zero at the low end and for NaN, the largest
  // count for infinity.
  EXPECT_EQ(float_to_count(2.9f), 2u);
  EXPECT_EQ(float_to_count(-0.5f), 0u);
  EXPECT_EQ(float_to_count(std::nanf("")), 0u);
  EXPECT_EQ(float_to_count(std::numeric_limits<float>::infinity()), std::numeric_limits<std::size_t>::max());
}

// A stand-in stack installed as models/user/<id> (see make_stack.py for what its graphs compute).
fs::path install_stack(const fs::path& data, const std::string& id, const std::string& options = "") {
  const fs::path folder = data / "models" / "user" / id;
  const std::string cmd = std::string("/usr/bin/python3 ") + QM_MAKE_STACK_SCRIPT + " " + folder.string() + " " + options;
  // EXPECT and not ASSERT, since the fatal macros need a function that returns void. The command
  // is printed so that a failed build can be repeated by hand.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return folder;
}

// What the stand-in says for a chunk of n code points once tagged (F1 style: 1/64 s a code point).
constexpr float kVoiced = 0.5f;

// The stacks are built once per suite, as each one costs a Python process. The folder is held by a
// static pointer because the suite hooks are static and run outside the life of any single test
// object.
class SupertonicStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quillmere::testing::TempDataDir();
    install_stack(dir_->data(), "st");
    // With one repeat the waveform for "Hi" is 6·19·1 = 114 samples, fewer than the 187 predicted.
    // The next stack differs in the name of its duration output.
    install_stack(dir_->data(), "short", "--repeat 1");
    install_stack(dir_->data(), "renamed", "--rename-duration dur");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static SupertonicSynth load(const char* id) {
    auto stack = resolve_supertonic_stack_in(dir_->located(), id);
    EXPECT_TRUE(stack) << stack.error();
    auto synth = SupertonicSynth::load(*stack);
    EXPECT_TRUE(synth) << synth.error();
    // The value is moved out because *synth is an lvalue, which a plain return would try to copy.
    return std::move(*synth);
  }
  static VoiceStyle style(const char* id, const char* code) {
    auto stack = resolve_supertonic_stack_in(dir_->located(), id);
    auto v = load_voice_style(*resolve_style_path(*stack, std::string(code)));
    EXPECT_TRUE(v) << v.error();
    return *v;
  }
  static quillmere::testing::TempDataDir* dir_;
};
quillmere::testing::TempDataDir* SupertonicStandIn::dir_ = nullptr;

TEST_F(SupertonicStandIn, OneChunkIsCutToItsPredictedLengthAfterEightSteps) {
  SupertonicSynth synth = load("st");
  EXPECT_EQ(synth.sample_rate(), 1000);
  // "<en>Hi.</en>": 12 code points, 12/64 s = 187 samples; the vocoder gives 6·19·4 = 456.
  auto chunk = synth.infer("Hi", "en", style("st", "F1"));
  ASSERT_TRUE(chunk) << chunk.error();
  EXPECT_THAT(chunk->durations, ElementsAre(0.1875f));
  // infer hands back the whole vocoder output beside the predicted duration; the cut to that
  // duration happens in call.
  EXPECT_EQ(chunk->wav.size(), 456u);
  // 0.5 everywhere only when the steps ran 0..7 with a total of 8.
  EXPECT_THAT(chunk->wav, Each(kVoiced));

  auto samples = synth.call("Hi", "en", style("st", "F1"));
  ASSERT_TRUE(samples) << samples.error();
  // 0.1875 s · 1000 is 187.5, and the half sample is dropped.
  EXPECT_EQ(samples->size(), 187u);
  EXPECT_THAT(*samples, Each(kVoiced));
  // The style's dp tensor reaches the duration predictor: M1 doubles the length.
  EXPECT_EQ(synth.call("Hi", "en", style("st", "M1"))->size(), 375u);

  // A waveform shorter than its predicted length is used whole.
  SupertonicSynth short_synth = load("short");
  EXPECT_EQ(short_synth.call("Hi", "en", style("short", "F1"))->size(), 114u);
}

TEST_F(SupertonicStandIn, ChunksAreJoinedByATenthOfASecondOfSilence) {
  SupertonicSynth synth = load("st");
  // The blank line makes two chunks. Each is 12 code points once tagged, so each is 187 samples
  // long.
  auto samples = synth.call("Hi.\n\nYo.", "en", style("st", "F1"));
  ASSERT_TRUE(samples) << samples.error();
  ASSERT_EQ(samples->size(), 187u + 100u + 187u);
  // The silence fills indexes 187 to 286, and the second chunk starts at 287.
  for (std::size_t i = 0; i < samples->size(); ++i)
    ASSERT_EQ((*samples)[i], i >= 187 && i < 287 ? 0.0f : kVoiced) << i;

  for (const char* nothing : {"", "  \n\n \t"}) {
    auto empty = synth.call(nothing, "en", style("st", "F1"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
  }
  EXPECT_THAT(synth.call("Hi", "xx", style("st", "F1")).error(), StartsWith("local_runtime: supertonic cannot speak 'xx'"));
}

TEST_F(SupertonicStandIn, AGraphWithoutTheNamedOutputOrABrokenFileFailsInWords) {
  // This stack loads without complaint; the absent output name only shows when the graph is run.
  SupertonicSynth synth = load("renamed");
  EXPECT_EQ(synth.call("Hi", "en", style("renamed", "F1")).error(), "local_runtime: supertonic ONNX output 'duration' missing");

  // A data folder of its own, because overwriting a graph in the shared one would break the other
  // tests.
  quillmere::testing::TempDataDir broken;
  const fs::path folder = install_stack(broken.data(), "b");
  quillmere::testing::write_file(folder / "onnx/text_encoder.onnx", "not a graph");
  auto stack = resolve_supertonic_stack_in(broken.located(), "b");
  // Resolving still succeeds with the damaged graph in place. The failure comes when load opens
  // the session.
  ASSERT_TRUE(stack);
  auto loaded = SupertonicSynth::load(*stack);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(), StartsWith("supertonic ONNX session failed (" + (folder / "onnx/text_encoder.onnx").string() + "): "));
}

// Reads four little-endian bytes, highest first: E8 03 00 00 gives 1000. The cast stops a signed
// char from spreading its sign bit over the result.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST_F(SupertonicStandIn, TheEntryWritesAMonoWavAtTheRequestedPath) {
  TtsRequest request;
  request.model_id = "st";
  request.text = "Hi";
  // Neither "out" nor "deep" has been made by the test, so the entry must create the parent
  // folders.
  request.out_path = dir_->root() / "out" / "deep" / "hi.wav";
  auto written = synthesize_with_supertonic(request);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, request.out_path);
  const std::string wav = quillmere::testing::read_file(request.out_path);
  ASSERT_EQ(wav.size(), 44u + 2u * 187u);
  EXPECT_EQ(u32_at(wav, 24), 1000u);
  EXPECT_EQ(u32_at(wav, 40), 2u * 187u);
  // 0.5 · 32767 is 16383.5, cut to 16383.
  EXPECT_EQ(static_cast<unsigned char>(wav[44]) | (static_cast<unsigned char>(wav[45]) << 8), 16383);

  // Nothing to say still writes a 44-byte file.
  request.text = " ";
  request.out_path = dir_->root() / "out" / "empty.wav";
  ASSERT_TRUE(synthesize_with_supertonic(request));
  EXPECT_EQ(fs::file_size(request.out_path), 44u);
}

TEST_F(SupertonicStandIn, VoicesPickTheirPackAndAReferenceTakesTheDefault) {
  // Gets the sample count back from the file size: 794 bytes less the 44 of the header, at two
  // bytes each, is 375. The count tells the packs apart, as M1 speaks twice as long as F1.
  auto length_of = [](const TtsRequest& r) -> std::size_t {
    auto written = synthesize_with_supertonic(r);
    EXPECT_TRUE(written) << written.error();
    return (fs::file_size(r.out_path) - 44) / 2;
  };
  TtsRequest request;
  request.model_id = "st";
  request.text = "Hi";
  request.out_path = dir_->root() / "voices.wav";
  request.voice = VoiceStyleName{"M1"};
  EXPECT_EQ(length_of(request), 375u);
  request.voice = VoiceReference{"/some/recording.wav"};
  EXPECT_EQ(length_of(request), 187u);  // no default: the first pack, F1
  request.voice = DefaultVoice{};
  EXPECT_EQ(length_of(request), 187u);

  // Naming M1 in the manifest changes the default for the next request, so the same reference now
  // gives 375 samples instead of 187.
  quillmere::testing::write_file(dir_->data() / "models/user/st/store-manifest.json",
                                 R"({"model_type": "tts", "params": {"voice_style": "M1"}})");
  request.voice = VoiceReference{"/some/recording.wav"};
  EXPECT_EQ(length_of(request), 375u);
  // Takes the default away again, because other tests use this stack and count on F1.
  quillmere::testing::write_file(dir_->data() / "models/user/st/store-manifest.json", R"({"model_type": "tts", "params": {}})");
}

TEST_F(SupertonicStandIn, CheapRefusalsComeBeforeAnyFolderIsMade) {
  TtsRequest request;
  request.model_id = "st";
  request.text = "Hi";
  request.out_path = dir_->root() / "never" / "x.wav";
  // Language codes are matched exactly, so upper case is refused.
  request.language = "EN";
  EXPECT_EQ(synthesize_with_supertonic(request).error(),
            "local_runtime: supertonic cannot speak 'EN' (available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, "
            "hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi)");
  request.language.reset();
  request.voice = VoiceStyleName{"nobody"};
  EXPECT_EQ(synthesize_with_supertonic(request).error(),
            "local_runtime: voice style 'nobody' is not one of the installed packs (F1, M1)");
  request.voice = DefaultVoice{};
  request.model_id = "../st";
  EXPECT_EQ(synthesize_with_supertonic(request).error(), "local_runtime: invalid model id");
  // None of the refusals above may leave the output folder behind, so the checks have to run
  // before it is created.
  EXPECT_FALSE(fs::exists(dir_->root() / "never"));

  // Both variables must lead nowhere, or the data folder could still be found through the other
  // one. They are scoped because later tests need the real values.
  quillmere::testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", (dir_->root() / "absent").string());
  quillmere::testing::ScopedEnv no_home("HOME", (dir_->root() / "absent-home").string());
  request.model_id = "st";
  EXPECT_EQ(synthesize_with_supertonic(request).error(), "QuillmereData directory not found.");
}

TEST_F(SupertonicStandIn, ADeliveryInstructionIsLoggedAndDropped) {
  TtsRequest request;
  request.model_id = "st";
  request.text = "Hi";
  request.out_path = dir_->root() / "instruct.wav";
  for (const char* blank : {"", "   "}) {
    // A fresh capture for each round keeps the lines of one request out of the check on the next.
    quillmere::testing::LogCapture log;
    request.instruct = blank;
    ASSERT_TRUE(synthesize_with_supertonic(request));
    for (const auto& text : log.texts()) EXPECT_THAT(text, ::testing::Not(HasSubstr("[625E]")));
  }
  quillmere::testing::LogCapture log;
  request.instruct = "whisper";
  ASSERT_TRUE(synthesize_with_supertonic(request));
  EXPECT_TRUE(log.contains("[625E] delivery instruction dropped (supertonic's style packs are the only delivery surface): \"whisper\""));
  // The dropped instruction is not spoken either: the file has the same 187 samples as a plain
  // "Hi".
  EXPECT_EQ(fs::file_size(request.out_path), 44u + 2u * 187u);
}

}  // namespace
}  // namespace quillmere::ort_tts
