/*
 * Checks the conversion of float samples to a 16-bit mono WAV, first as bytes in memory and then
 * as a file. Small readers take the little-endian fields and samples back out of the bytes, so the
 * header and the scaling are tested apart from the code that wrote them.
 */
#include "ort_tts/wav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::ort_tts {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::vector<std::int16_t> samples_of(const std::string& b) {
  std::vector<std::int16_t> out;
  // Samples start after the 44-byte header. The cast brings the sign back: 0x8001 becomes -32767.
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) out.push_back(static_cast<std::int16_t>(u16(b, i)));
  return out;
}

TEST(Wav, HeaderFieldsFollowTheRateAndCount) {
  for (auto [rate, n] : {std::pair<std::uint32_t, std::size_t>{44100, 3}, {16000, 0}, {24000, 1000}}) {
    const std::vector<float> samples(n, 0.25f);
    const std::string b = wav_bytes_i16(samples, rate);
    ASSERT_EQ(b.size(), 44 + 2 * n);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44: three samples give 42.
    EXPECT_EQ(u32(b, 4), 36 + 2 * n);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u16(b, 20), 1);
    EXPECT_EQ(u16(b, 22), 1);
    EXPECT_EQ(u32(b, 24), rate);
    // Bytes per second, at two bytes for each mono sample.
    EXPECT_EQ(u32(b, 28), 2 * rate);
    EXPECT_EQ(u16(b, 32), 2);
    EXPECT_EQ(u16(b, 34), 16);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32(b, 40), 2 * n);
  }
}

TEST(Wav, SamplesAreClampedScaledAndCutTowardZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in{1.5f, -2.0f, 0.49999f, 1.0f, -1.0f, 0.0f, -0.49999f, nan, inf, -inf, 0.00001f};
  // The scale is 32767 on both sides, so -1 gives -32767 and not -32768. NaN ends at the lower
  // bound, and 0.00001 scales to about 0.33, which is cut to 0.
  EXPECT_THAT(samples_of(wav_bytes_i16(in, 16000)), ElementsAre(32767, -32767, 16383, 32767, -32767, 0, -16383, -32767, 32767, -32767, 0));
}

TEST(Wav, WritesReplacingAFileAndSaysWhyItCannot) {
  quillmere::testing::TempDir dir;
  const auto path = dir.path() / "out.wav";
  quillmere::testing::write_file(path, "an older and longer file than the new one");
  const std::vector<float> samples{0.5f};
  ASSERT_TRUE(write_wav_i16(path, samples, 22050));
  // Comparing the whole file shows that nothing of the earlier content is left.
  EXPECT_EQ(quillmere::testing::read_file(path), wav_bytes_i16(samples, 22050));
  quillmere::testing::write_file(dir.path() / "a-file", "x");  // a file where the folder would be
  // A regular file cannot be a parent folder, so this fails whatever rights the user has.
  auto refused = write_wav_i16(dir.path() / "a-file" / "out.wav", samples, 22050);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), StartsWith("local_runtime: wav write failed: "));
}

}  // namespace
}  // namespace quillmere::ort_tts
