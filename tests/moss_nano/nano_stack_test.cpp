#include "moss_nano/nano_stack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/log_capture.h"
#include "moss_nano/nano_synthesize.h"
#include "support/temp_dir.h"

namespace quillmere::moss_nano {
namespace {

namespace fs = std::filesystem;
using onnx_env::F32Tensor;
using onnx_env::I32Tensor;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(NanoTensors, TheLastHiddenRowIsTakenByRank) {
  F32Tensor three{{1, 5, 768}, std::vector<float>(5 * 768)};
  // Each value equals its index, so the last of the five rows must run from 4 * 768 = 3072 to 5 *
  // 768 - 1 = 3839.
  for (std::size_t i = 0; i < three.data.size(); ++i) three.data[i] = static_cast<float>(i);
  auto last = last_hidden(three, 768);
  ASSERT_TRUE(last);
  EXPECT_THAT(last->shape, ElementsAre(1, 768));
  EXPECT_EQ(last->data.front(), 3072.0f);
  EXPECT_EQ(last->data.back(), 3839.0f);

  const F32Tensor two{{1, 768}, std::vector<float>(768, 2.0f)};
  // A rank-2 tensor with one row already is the last row and comes back unchanged.
  EXPECT_EQ(last_hidden(two, 768)->data, two.data);
  EXPECT_EQ(last_hidden(F32Tensor{{768}, std::vector<float>(768)}, 768).error(),
            "local_runtime: moss-nano unexpected global_hidden rank [768]");
  // The shape promises five rows but the data holds one, so the slice has to be checked against
  // the real data size. A sequence length of zero, below, has no last row and ends in the same
  // error.
  EXPECT_EQ(last_hidden(F32Tensor{{1, 5, 768}, std::vector<float>(768)}, 768).error(),
            "local_runtime: moss-nano global_hidden slice overruns");
  EXPECT_EQ(last_hidden(F32Tensor{{1, 0, 768}, {}}, 768).error(), "local_runtime: moss-nano global_hidden slice overruns");
}

TEST(NanoTensors, DecodedAudioIsInterleavedUpToItsValidLength) {
  F32Tensor audio{{1, 2, 10}, {}};
  // The input is planar: channel 0 holds 0 to 9, then channel 1 holds 100 to 109.
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 10; ++t) audio.data.push_back(static_cast<float>(c * 100 + t));
  // The length counts steps per channel, so 7 of the 10 steps give 14 samples, left before right.
  EXPECT_THAT(interleave_audio(audio, I32Tensor{{1}, {7}}),
              ElementsAre(0, 100, 1, 101, 2, 102, 3, 103, 4, 104, 5, 105, 6, 106));
  // A negative length and a length tensor with no element both give no audio instead of an error.
  EXPECT_TRUE(interleave_audio(audio, I32Tensor{{1}, {-3}}).empty());
  EXPECT_TRUE(interleave_audio(audio, I32Tensor{{0}, {}}).empty());
  // A rank-1 waveform counts as two channels.
  const F32Tensor flat{{20}, audio.data};
  EXPECT_EQ(interleave_audio(flat, I32Tensor{{1}, {10}}).size(), 20u);
  // The 20 values split into two halves of 10, so the second output sample is the first of the
  // right half, 100.
  EXPECT_EQ(interleave_audio(flat, I32Tensor{{1}, {10}})[1], 100.0f);
}

TEST(NanoTensors, UniformDrawsStayInsideTheOpenInterval) {
  for (int i = 0; i < 100000; ++i) {
    const float u = draw_u();
    // Both bounds lie strictly between 0 and 1, so neither end may ever be drawn.
    ASSERT_GE(u, 1.1920929e-7f);
    ASSERT_LE(u, 0.99999988f);
  }
}

// A stand-in model folder (make_nano_stack.py) installed as models/user/<id>.
fs::path install_nano(const fs::path& data, const std::string& id, const std::string& options = "") {
  // Installing over an existing id puts removed or overwritten files back, which the
  // incomplete-folder test uses between its two failures.
  const fs::path folder = data / "models" / "user" / id;
  const std::string cmd = std::string("/usr/bin/python3 ") + QM_MAKE_NANO_SCRIPT + " " + folder.string() + " " + options;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return folder;
}

// Owns one data directory for the whole suite, since building a folder starts a Python process.
// Tests may write audio under its root but must leave the model folders as they are.
class NanoStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quillmere::testing::TempDataDir();
    install_nano(dir_->data(), "nano");
    install_nano(dir_->data(), "endless", "--frames 400");
    install_nano(dir_->data(), "badcode", "--bad-code");
    install_nano(dir_->data(), "wide", "--frame-width 32");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static NanoStack load(const char* id) {
    auto stack = NanoStack::load(dir_->data() / "models/user" / id);
    EXPECT_TRUE(stack) << stack.error();
    return std::move(*stack);
  }
  // Lays the text out with the manifest's own token ids and its default voice. The double
  // dereference unwraps the result first and then the pointer to the codes.
  static std::vector<std::int32_t> rows_for(const NanoStack& stack, const char* text) {
    auto tokens = stack.encode_text(text);
    EXPECT_TRUE(tokens) << tokens.error();
    return build_request_rows(stack.manifest().prompt_layout(), **stack.manifest().voice_codes(std::nullopt), *tokens);
  }
  static quillmere::testing::TempDataDir* dir_;
};
quillmere::testing::TempDataDir* NanoStandIn::dir_ = nullptr;

TEST_F(NanoStandIn, FramesFollowTheCacheAndStopWhenTheGraphSays) {
  NanoStack stack = load("nano");
  const auto rows = rows_for(stack, "hello there");
  // The rows are one flat array, so this is the number of prompt rows, which is also the cache
  // length behind the first frame.
  const auto n = static_cast<std::int32_t>(rows.size() / kRowWidth);
  auto frames = stack.generate_frames(rows);
  ASSERT_TRUE(frames) << frames.error();
  // The graph goes on while fewer than 16·5 codes are in the repetition mask: five frames, each
  // from the hidden state of a cache one row longer than the last.
  ASSERT_EQ(frames->size(), 5u);
  // Frame s sees a cache of n + s rows, and codebook k adds its own index. With n = 20, frame 2
  // and codebook 3 give code 25.
  for (std::size_t s = 0; s < frames->size(); ++s)
    for (std::size_t k = 0; k < kCodebooks; ++k) EXPECT_EQ((*frames)[s][k], (n + static_cast<std::int32_t>(s + k)) % 1024);

  auto audio = stack.decode_audio(*frames);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->second, 48000u);
  // Two channels, five frames and ten samples per channel for each frame make 100 samples.
  ASSERT_EQ(audio->first.size(), 2u * 5u * 10u);
  for (std::size_t i = 0; i < audio->first.size(); ++i) EXPECT_EQ(audio->first[i], i % 2 == 0 ? 0.25f : -0.25f);

  // The same stack serves the next utterance from scratch.
  EXPECT_EQ(stack.generate_frames(rows)->size(), 5u);
}

TEST_F(NanoStandIn, TheFrameLimitTheMaskAndTheFrameWidthHold) {
  NanoStack endless = load("endless");
  // Reaching the limit ends generation normally: the frames made so far are returned, not an
  // error.
  EXPECT_EQ(endless.generate_frames(rows_for(endless, "hello"))->size(), kMaxFrames);

  // A code outside 0..1023 is kept but never enters the mask: 15 new codes a frame, so six frames.
  NanoStack bad = load("badcode");
  auto frames = bad.generate_frames(rows_for(bad, "hello"));
  ASSERT_TRUE(frames) << frames.error();
  // Five frames leave 75 codes in the mask, still below 80, so a sixth is made and brings it to
  // 90.
  EXPECT_EQ(frames->size(), 6u);
  for (const Frame& f : *frames) EXPECT_EQ(f[0], -1);

  NanoStack wide = load("wide");
  // The graph's output width is checked against the 16 codebooks; a wider frame is refused, not
  // cut.
  EXPECT_EQ(wide.generate_frames(rows_for(wide, "hello")).error(), "local_runtime: moss-nano frame width 32 != 16");

  // A request must be a non-empty whole number of 17-wide rows: 0 is empty, 16 is one short of a
  // row, and 35 is one more than two rows.
  for (std::size_t len : {0u, 16u, 35u})
    EXPECT_EQ(bad.generate_frames(std::vector<std::int32_t>(len, 1)).error(), "local_runtime: moss-nano request rows corrupt");
  EXPECT_EQ(bad.decode_audio({}).error(), "local_runtime: moss-nano produced no frames");
  EXPECT_EQ(bad.encode_text("").error(), "local_runtime: moss-nano produced no text tokens");
}

TEST_F(NanoStandIn, AnIncompleteFolderFailsBeforeAnySession) {
  quillmere::testing::TempDataDir other;
  const fs::path folder = install_nano(other.data(), "n");
  fs::remove(folder / "moss_tts_local_shared.data");
  // The message names both files of the check although only the shared data was removed.
  EXPECT_EQ(NanoStack::load(folder).error(),
            "local_runtime: moss-nano stack incomplete in " + folder.string() +
                " (missing moss_tts_local_fixed_sampled_frame.onnx or moss_tts_local_shared.data)");
  // Restores the removed file, so that the next failure can only come from the overwritten graph.
  install_nano(other.data(), "n");
  quillmere::testing::write_file(folder / "moss_tts_decode_step.onnx", "not a graph");
  // The file exists and passes the completeness check, so the error comes from creating the
  // session and names the full path of the graph.
  EXPECT_THAT(NanoStack::load(folder).error(),
              StartsWith("moss-nano ONNX session failed (" + (folder / "moss_tts_decode_step.onnx").string() + "): "));
}

// Reads little-endian by starting from the highest byte: 80 BB 00 00 becomes 0xBB80, or 48000. The
// unsigned cast keeps a byte such as 0x80 from being sign-extended over the higher bits.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

TEST(NanoWav, StereoHeaderAndClamping) {
  // 96000 interleaved samples are one second of stereo at 48 kHz: 192000 bytes of data after a
  // 44-byte header. The size field at offset 4 leaves out the first 8 bytes, giving 192036.
  const std::string one_second = wav_bytes_stereo_i16(std::vector<float>(96000, 0.0f), 48000, 2);
  EXPECT_EQ(one_second.size(), 192044u);
  EXPECT_EQ(u32_at(one_second, 4), 192036u);
  EXPECT_EQ(u16_at(one_second, 22), 2u);
  EXPECT_EQ(u32_at(one_second, 24), 48000u);
  // The byte rate is 48000 steps of 4 bytes, two channels of 16 bits each.
  EXPECT_EQ(u32_at(one_second, 28), 192000u);
  EXPECT_EQ(u16_at(one_second, 32), 4u);
  EXPECT_EQ(u32_at(one_second, 40), 192000u);
  // Samples are clamped to -1..1 and scaled by 32767, so the lowest output is -32767 and not
  // -32768. NaN also ends up at that lower limit.
  const std::string few = wav_bytes_stereo_i16(std::vector<float>{1.5f, -2.0f, 0.49999f, std::nanf("")}, 48000, 2);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(few, 44)), 32767);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(few, 46)), -32767);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(few, 48)), 16383);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(few, 50)), -32767);
}

TEST_F(NanoStandIn, TheOneShotEntryWritesStereoWavOnlyOnceTheAudioExists) {
  ort_tts::TtsRequest r;
  r.model_id = "nano";
  r.text = "hello there";
  r.language = "xx";  // no effect
  // Neither parent folder exists yet, so a successful run has to create them.
  r.out_path = dir_->root() / "made" / "later" / "hi.wav";
  auto written = synthesize_with_moss_nano_in(dir_->located(), r);
  ASSERT_TRUE(written) << written.error();
  const std::string wav = quillmere::testing::read_file(r.out_path);
  ASSERT_EQ(wav.size(), 44u + 2u * 100u);
  EXPECT_EQ(u16_at(wav, 22), 2u);
  EXPECT_EQ(u32_at(wav, 24), 48000u);
  // 0.25 * 32767 is 8191.75, so this pins truncation toward zero; rounding would give 8192.
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44)), 8191);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 46)), -8191);

  // The parent folder doubles as a probe: if a failing request created it before the audio
  // existed, the check after both failures would notice.
  r.out_path = dir_->root() / "never" / "x.wav";
  r.voice = ort_tts::VoiceStyleName{"Alba"};
  EXPECT_EQ(synthesize_with_moss_nano_in(dir_->located(), r).error(),
            "local_runtime: moss-nano has no native voice 'Alba' (available: alba, bryn)");
  r.voice = ort_tts::VoiceStyleName{"bryn"};
  r.model_id = "absent";
  EXPECT_EQ(synthesize_with_moss_nano_in(dir_->located(), r).error(), "local_runtime: tts model 'absent' is not installed");
  EXPECT_FALSE(fs::exists(dir_->root() / "never"));

  // A reference recording is refused before anything else, whatever the model.
  r.voice = ort_tts::VoiceReference{"/refs/me.wav"};
  // This id is itself invalid, so getting the cloning error shows that the voice is checked before
  // the model is looked up.
  r.model_id = "../x";
  EXPECT_EQ(synthesize_with_moss_nano(r).error(), std::string(kNoCloning));
  EXPECT_EQ(open_nano_stream("../x", r.voice).error(), std::string(kNoCloning));
}

TEST_F(NanoStandIn, ADeliveryInstructionIsLoggedOnceAndDropped) {
  ort_tts::TtsRequest r;
  r.model_id = "nano";
  r.text = "hello";
  r.out_path = dir_->root() / "instruct.wav";
  // An instruction of blanks counts as none and must not be logged.
  r.instruct = "   ";
  {
    quillmere::testing::LogCapture log;
    ASSERT_TRUE(synthesize_with_moss_nano(r));
    for (const auto& t : log.texts()) EXPECT_THAT(t, ::testing::Not(HasSubstr("[625E]")));
  }
  const std::string plain = quillmere::testing::read_file(r.out_path);
  r.instruct = "softly";
  quillmere::testing::LogCapture log;
  ASSERT_TRUE(synthesize_with_moss_nano(r));
  int lines = 0;
  for (const auto& t : log.texts())
    lines += t == "[625E] delivery instruction dropped (moss-tts-nano's prompt grammar has no delivery channel): \"softly\"";
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(quillmere::testing::read_file(r.out_path), plain);
}

TEST_F(NanoStandIn, AStreamSpeaksEachPieceAsAWavOfItsOwn) {
  auto session = open_nano_stream_in(dir_->located(), "nano", ort_tts::VoiceStyleName{"bryn"});
  ASSERT_TRUE(session) << session.error();
  // Blank text is a success with no WAVs, whereas encode_text reports an empty string as an error.
  for (const char* nothing : {"", "  \n\t "}) {
    auto none = (*session)->speak(nothing);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
  }
  auto three = (*session)->speak("Hello there. How are you? The fox jumps.");
  ASSERT_TRUE(three) << three.error();
  ASSERT_EQ(three->size(), 3u);
  for (const auto& wav : *three) {
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // Each piece is a complete file: a 44-byte header and five frames of audio, 200 bytes.
    EXPECT_EQ(wav.size(), 244u);
  }
  EXPECT_EQ((*session)->speak("Again.")->size(), 1u);
  // An unknown voice is reported when the stream is opened, before any text is spoken.
  EXPECT_EQ(open_nano_stream_in(dir_->located(), "nano", ort_tts::VoiceStyleName{"nobody"}).error(),
            "local_runtime: moss-nano has no native voice 'nobody' (available: alba, bryn)");
}

}  // namespace
}  // namespace quillmere::moss_nano
