/*
 * Tests turning codec frames into audio, from the pure blending function up to decoding with a
 * generated model. crossfade mixes a batch with the tail of the previous one and hands back the
 * tail for the next call, so a caller threads that value from batch to batch. The decoder tests
 * have a script write a small codec whose output reveals its input, which lets them check code
 * placement, sample counts and load errors.
 */
#include "ort_codec/codec_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::ort_codec {
namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::StartsWith;

// The values used here are whole numbers small enough for a float to hold exactly, so ramps can be
// compared with plain equality.
std::vector<float> ramp(std::size_t n, float from, float step) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = from + step * static_cast<float>(i);
  return v;
}

TEST(CodecCrossfade, TheFirstBatchPassesAndLaterOnesBlendFromTheTail) {
  auto [first, tail] = crossfade(ramp(5 * kSamplesPerFrame, 0.0f, 1.0f), std::nullopt, false);
  EXPECT_EQ(first, ramp(5 * kSamplesPerFrame, 0.0f, 1.0f));
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), kCrossfadeSamples);
  // The tail is the end of the output: 9600 − 7680 = 1920 is the first value it holds.
  EXPECT_EQ(tail->front(), static_cast<float>(5 * kSamplesPerFrame - kCrossfadeSamples));

  // A full tail against a batch of two frames: the blend covers the 3840 samples of the batch and
  // weighs the last 3840 samples of the tail.
  const std::vector<float> previous = ramp(kCrossfadeSamples, 1000.0f, 1.0f);
  const std::vector<float> batch(2 * kSamplesPerFrame, -1.0f);
  auto [out, next] = crossfade(batch, previous, false);
  const std::size_t n = batch.size(), p = previous.size();
  ASSERT_EQ(out.size(), n);
  // The blend starts entirely on the old tail, here previous[7680 − 3840] = 4840.
  EXPECT_EQ(out[0], previous[p - n]);
  // The old tail still weighs 1/3840 at the last sample; the weight never quite reaches zero
  // inside the blend.
  const float a = 1.0f - static_cast<float>(n - 1) / static_cast<float>(n);
  EXPECT_FLOAT_EQ(out[n - 1], a * previous[p - 1] + (1.0f - a) * -1.0f);
  for (std::size_t i = 0; i < n; i += 397) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float w = 1.0f - t;
    // Exact equality ties the implementation to this formula in float arithmetic.
    EXPECT_EQ(out[i], w * previous[p - n + i] + (1.0f - w) * -1.0f) << i;
  }
  ASSERT_TRUE(next);
  EXPECT_EQ(next->size(), n);  // shorter than the crossfade: the whole output

  // A long batch: only its first 7680 samples blend; the rest pass unchanged.
  auto [long_out, long_tail] = crossfade(std::vector<float>(40 * kSamplesPerFrame, 0.5f), previous, true);
  EXPECT_EQ(long_out.size(), 76800u);
  EXPECT_EQ(long_out[kCrossfadeSamples], 0.5f);
  EXPECT_EQ(long_out.back(), 0.5f);
  EXPECT_FALSE(long_tail);
  EXPECT_FALSE(crossfade(std::vector<float>(10, 0.0f), std::nullopt, true).second);
  // An empty batch gives neither output nor tail, even though a previous tail was passed and more
  // could follow.
  auto empty = crossfade({}, previous, false);
  EXPECT_TRUE(empty.first.empty());
  EXPECT_FALSE(empty.second);
}

fs::path make_codec(const fs::path& dir, const std::string& options = "") {
  const std::string cmd = std::string("/usr/bin/python3 ") + QM_MAKE_CODEC_SCRIPT + " " + dir.string() + " " + options;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return dir;
}

TEST(CodecDecoder, FramesReachTheirCodebooksAndGive1920SamplesEach) {
  quillmere::testing::TempDir dir;
  auto decoder = MossCodecDecoder::load(make_codec(dir.path() / "codec"));
  ASSERT_TRUE(decoder) << decoder.error();
  // No frames is a success with no samples, not an error.
  EXPECT_TRUE(decoder->decode_raw({})->empty());

  std::vector<CodecFrame> frames(3);
  // Gives each position its own nonzero code, so a swapped or padded one shows: frame 2, codebook
  // 5 holds 206.
  for (std::size_t t = 0; t < frames.size(); ++t)
    for (std::size_t q = 0; q < kFrameCodes; ++q) frames[t][q] = static_cast<std::int64_t>(100 * t + q + 1);
  auto pcm = decoder->decode_raw(frames);
  ASSERT_TRUE(pcm) << pcm.error();
  ASSERT_EQ(pcm->size(), 3u * kSamplesPerFrame);
  // The stand-in's flat output at ((q·60) + r)·T + t is code (q, t) · 0.001; the first 1920·T
  // values cover codebooks 0 to 31, so codebooks 16 to 31 show the zeros the input must carry.
  constexpr std::size_t kT = 3, kReps = 60;
  for (std::size_t q = 0; q < kModelCodebooks; ++q)
    for (std::size_t t = 0; t < kT; ++t) {
      const float want = q < kFrameCodes ? static_cast<float>(100 * t + q + 1) * 0.001f : 0.0f;
      // Samples one repetition, r = 7. For q = 2 and t = 1 the index is (2·60 + 7)·3 + 1 = 382,
      // and the value is 0.103.
      EXPECT_EQ((*pcm)[(q * kReps + 7) * kT + t], want) << q << "," << t;
    }

  std::vector<CodecFrame> forty(40);
  EXPECT_EQ(decoder->decode_raw(forty)->size(), 76800u);
  auto chunk = decoder->decode_chunk(frames, std::nullopt, false);
  ASSERT_TRUE(chunk);
  // Without a previous tail, the chunk is the raw decode unchanged.
  EXPECT_EQ(chunk->first, *pcm);
  EXPECT_EQ(chunk->second->size(), 3u * kSamplesPerFrame);  // shorter than the crossfade: all of it
}

TEST(CodecDecoder, ShortOutputsFailLongOnesAreCutAndAHalfPairNeverLoads) {
  quillmere::testing::TempDir dir;
  // 32 codebooks times 59 repetitions give 1888 samples a frame, so two frames fall short at 3776
  // of 3840.
  auto short_decoder = MossCodecDecoder::load(make_codec(dir.path() / "short", "--reps 59"));
  ASSERT_TRUE(short_decoder) << short_decoder.error();
  EXPECT_EQ(short_decoder->decode_raw(std::vector<CodecFrame>(2)).error(),
            "the codec decode returned 3776 samples for 2 frames (expected \u2265 3840)");
  // With 61 repetitions two frames give 3904 samples, and the surplus 64 are cut.
  auto long_decoder = MossCodecDecoder::load(make_codec(dir.path() / "long", "--reps 61"));
  ASSERT_TRUE(long_decoder);
  EXPECT_EQ(long_decoder->decode_raw(std::vector<CodecFrame>(2))->size(), 3840u);

  const fs::path half = make_codec(dir.path() / "half");
  fs::remove(half / "decoder.data");
  EXPECT_EQ(MossCodecDecoder::load(half).error(),
            "local_runtime: the Marrowick codec pair is incomplete in " + half.string() +
                " (the decoder.onnx and the decoder.data MUST sit beside each other)");
  const fs::path broken = make_codec(dir.path() / "broken");
  // Both files are present, so the pair check passes and the failure comes from building the
  // session. Only the prefix is compared, because the runtime words the rest.
  quillmere::testing::write_file(broken / "decoder.onnx", "garbage");
  EXPECT_THAT(MossCodecDecoder::load(broken).error(),
              StartsWith("the Marrowick codec session failed (" + (broken / "decoder.onnx").string() + "): "));
}

}  // namespace
}  // namespace quillmere::ort_codec
