/*
 * Checks how a prompt becomes rows of token ids and how text is split into pieces for speaking.
 * The row tests regroup the flat request into rows and compare them with rows built by hand. The
 * splitting tests pin where a sentence ends, how whitespace is treated and how over-long pieces
 * are cut.
 */
#include "moss_nano/request_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::moss_nano {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds the expected row without text_row or audio_row, so the comparison does not lean on the
// code under test. Slots without a code keep kPad; at most 16 codes fit.
Row row(std::int32_t first, std::vector<std::int32_t> codes = {}) {
  Row r;
  r.fill(kPad);
  r[0] = first;
  for (std::size_t i = 0; i < codes.size(); ++i) r[1 + i] = codes[i];
  return r;
}

// The length must divide evenly, or the leftover values would be written past the last row. With
// 17 slots a row, value 20 lands in row 1, slot 3.
std::vector<Row> rows_of(const std::vector<std::int32_t>& flat) {
  EXPECT_EQ(flat.size() % kRowWidth, 0u);
  std::vector<Row> out(flat.size() / kRowWidth);
  for (std::size_t i = 0; i < flat.size(); ++i) out[i / kRowWidth][i % kRowWidth] = flat[i];
  return out;
}

TEST(RequestRows, LayOutThePromptInOrder) {
  PromptLayout layout{{11, 12}, {21}, {31}, 100, 101};
  const auto rows = rows_of(build_request_rows(layout, {{1, 2, 3}}, {41, 42}));
  // The audio start token appears twice: before the reference frames and as the last row of the
  // prompt.
  EXPECT_THAT(rows, ElementsAre(row(11), row(12), row(100), row(kReferenceSlot, {1, 2, 3}), row(101), row(21), row(41), row(42), row(31), row(100)));
  // No reference frames: audio start is followed directly by audio end.
  EXPECT_THAT(rows_of(build_request_rows({{}, {}, {}, 100, 101}, {}, {})), ElementsAre(row(100), row(101), row(100)));
}

TEST(RequestRows, ReferenceFramesArePaddedOrCutToSixteenCodes) {
  std::vector<std::int32_t> seventeen(17);
  for (int i = 0; i < 17; ++i) seventeen[i] = i + 1;
  const Row cut = audio_row(8, seventeen);
  EXPECT_EQ(cut[0], 8);
  // Code 17 is dropped and the first sixteen keep their order after the slot token.
  EXPECT_EQ(cut[16], 16);
  EXPECT_EQ(audio_row(8, {5})[2], kPad);
  EXPECT_EQ(text_row(7), row(7));
}

TEST(SpeechPieces, SentenceEndsAndWhitespace) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // ASCII marks end a piece only before whitespace or the end of the text, so 3.14 stays whole,
  // while the Chinese marks need no space. Abbreviations get no special treatment, which is why
  // "Dr." stands alone.
  const Case cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"Hello there. How are you?", {"Hello there.", "How are you?"}},
      {"Pi is 3.14 today", {"Pi is 3.14 today"}},
      {"Dr. Smith is in", {"Dr.", "Smith is in"}},
      {"Wait... what", {"Wait...", "what"}},
      {"Note: this; that", {"Note:", "this;", "that"}},
      {"你好。再见！好吗？", {"你好。", "再见！", "好吗？"}},
      {"Line one.\nLine   two", {"Line one.", "Line two"}},
      {"Ends with a stop.", {"Ends with a stop."}},
      {"Wow!  Really\u00a0now…  yes", {"Wow!", "Really now…", "yes"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_speech_sentences(c.text), c.pieces) << c.text;
}

TEST(SpeechPieces, LongPiecesAreCutAtTheLastSpaceWithinFourHundredCharacters) {
  // Without any space to cut at, the text is split at exactly 400 characters.
  const auto pieces = split_speech_sentences(std::string(1000, 'x'));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 400u);
  EXPECT_EQ(pieces[1].size(), 400u);
  EXPECT_EQ(pieces[2].size(), 200u);

  // Words of 9 letters and a space: cuts fall after the last space within each 400 characters.
  std::string words;
  for (int i = 0; i < 100; ++i) words += (i ? " " : "") + std::string(9, static_cast<char>('a' + i % 26));
  const auto cut = split_speech_sentences(words);
  ASSERT_EQ(cut.size(), 3u);
  // Forty words take 40 * 10 - 1 = 399 characters, and the space after them is the 400th. It is
  // dropped at the cut.
  EXPECT_EQ(cut[0].size(), 399u);
  for (const auto& p : cut) {
    EXPECT_LE(p.size(), 400u);
    EXPECT_NE(p.front(), ' ');
    EXPECT_NE(p.back(), ' ');
  }
  std::string joined;
  for (const auto& p : cut) joined += (joined.empty() ? "" : " ") + p;
  // Rejoining with single spaces must restore the input, so a cut loses nothing but its one space.
  EXPECT_EQ(joined, words);

  // Characters, not bytes: 401 three-byte characters make two pieces.
  std::string wide;
  for (int i = 0; i < 401; ++i) wide += "\u4e00";
  const auto w = split_speech_sentences(wide);
  ASSERT_EQ(w.size(), 2u);
  // 400 characters of three bytes each; a limit counted in bytes would cut far earlier.
  EXPECT_EQ(w[0].size(), 1200u);
  EXPECT_EQ(w[1], "\u4e00");
}

}  // namespace
}  // namespace quillmere::moss_nano
