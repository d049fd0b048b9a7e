/*
 * Checks the text stages that come before the speech model: cutting text into chunks under a byte
 * limit, normalising a chunk and wrapping it in language tags, and turning tagged text into padded
 * id rows with a mask. The expected values are exact strings and numbers, so a change in spacing,
 * punctuation or grouping shows here first. No model is needed; the id table is built in memory,
 * and a temporary folder serves only for the unreadable file case.
 */
#include "ort_tts/text_front.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::ort_tts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct PreprocessCase {
  const char* text;
  const char* lang;
  const char* want;
};

TEST(TextFront, PreprocessNormalisesAndTags) {
  // The expected text includes the tags. A full stop is added when the text does not already end
  // in punctuation or a closing mark, and blank text gets none. In the first row the dash becomes
  // "-", the emoji goes, the space it leaves is trimmed, and then the stop is added.
  const PreprocessCase cases[] = {
      {"Hello \u2014 world \U0001F600", "en", "<en>Hello - world.</en>"},
      {"Wait , what ?", "en", "<en>Wait, what?</en>"},
      {"e.g., this", "en", "<en>for example, this.</en>"},
      {"", "en", "<en></en>"},
      {" \t\n ", "en", "<en></en>"},
      {"rock \u2019n\u2019 roll", "en", "<en>rock'n' roll.</en>"},
      {"mail me@home", "de", "<de>mail me at home.</de>"},
      {"say \"\"\"hi\"\" ''x''", "en", "<en>say \"hi\"'x'</en>"},  // the space before an apostrophe goes too
      // the replaced and removed characters, and a tab before punctuation left alone
      {"a_b [c] |d/e #f \u2192 g \u2665\u00A9\\h", "en", "<en>a b c d e f g h.</en>"},
      {"end\t.", "en", "<en>end .</en>"},
      // NFKD: a ligature and a full-width letter decompose; closing marks keep the text as it is
      {"\uFB01ne \uFF21", "fr", "<fr>fine A.</fr>"},
      {"\u300C\u3044\u3044\u300D", "ja", "<ja>\u300C\u3044\u3044\u300D</ja>"},
      {"okay)", "en", "<en>okay)</en>"},
      {"why\u00BB", "en", "<en>why\u00BB</en>"},
      {"\u00A0spaced\u3000out\u2003", "en", "<en>spaced out.</en>"},
  };
  for (const auto& c : cases) {
    auto got = preprocess_text(c.text, c.lang);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TextFront, LanguagesAreTheThirtyOneExactCodes) {
  EXPECT_TRUE(is_valid_lang("en"));
  EXPECT_TRUE(is_valid_lang("vi"));
  // Neither case folding nor cutting off a region is attempted, and a real language code outside
  // the list is refused like any other text.
  for (const char* bad : {"EN", "en-US", "", "zh"}) {
    EXPECT_FALSE(is_valid_lang(bad)) << bad;
    auto got = preprocess_text("x", bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::string("local_runtime: supertonic cannot speak '") + bad +
                               "' (available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, id, it, "
                               "lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi)");
  }
}

TEST(TextFront, IdRowsArePaddedAndMaskedAndUnknownCodePointsAreMinusOne) {
  // ids: code point c -> c + 100 for c < 128; beyond the table -1.
  std::string table = "[";
  // Adding 100 keeps each id apart from its code point and from the padding value 0, so a mix-up
  // of the three cannot pass.
  for (int c = 0; c < 128; ++c) table += (c ? "," : "") + std::to_string(c + 100);
  table += "]";
  auto up = UnicodeProcessor::from_json_bytes(table);
  ASSERT_TRUE(up) << up.error();
  // "<en>a.</en>" has 11 code points, "<en>ab.</en>" 12; "é" is past the table.
  auto got = up->call({"a", "ab", "\u00E9"}, {"en", "en", "fr"});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->ids.size(), 3u);
  // Each row is padded to the longest of the batch. The third row also has 12, since "é" becomes
  // two code points: 4 for the tag, 2, 1 for the stop and 5 for the closing tag.
  for (const auto& row : got->ids) EXPECT_EQ(row.size(), 12u);
  // Index 4 is the first place after "<en>", and index 10 is the last character of the 11 in this
  // row.
  EXPECT_EQ(got->ids[0][4], 'a' + 100);
  EXPECT_EQ(got->ids[0][10], '>' + 100);
  EXPECT_EQ(got->ids[0][11], 0);  // padding
  EXPECT_EQ(got->ids[2][4], 'e' + 100);  // NFKD splits é into e and a combining accent
  // The combining accent is U+0301, or 769, far past the 128 entries of the table.
  EXPECT_EQ(got->ids[2][5], -1);
  EXPECT_THAT(got->mask.shape, ElementsAre(3, 1, 12));
  EXPECT_EQ(got->mask.get(0, 0, 10), 1.0f);
  EXPECT_EQ(got->mask.get(0, 0, 11), 0.0f);
  EXPECT_EQ(got->mask.get(1, 0, 11), 1.0f);

  // An empty batch is a success, although there is no longest row to take the width from.
  auto empty = up->call({}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ids.empty());
  EXPECT_THAT(empty->mask.shape, ElementsAre(0, 1, 0));

  // One refused language fails the whole batch, even though the first row is valid.
  auto bad = up->call({"ok", "x"}, {"en", "EN"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("cannot speak 'EN'"));
}

TEST(TextFront, IndexerFileMustBeOneArrayOfSigned64BitIntegers) {
  // The largest value here is 2^63 - 1. The list below has 2^63, one too many, next to wrong
  // types, text after the array and empty input.
  ASSERT_TRUE(UnicodeProcessor::from_json_bytes("[-1, 0, 9223372036854775807]"));
  for (const char* bad : {"{}", "[1, null]", "[1.5]", "[1] x", "[9223372036854775808]", "[\"1\"]", ""}) {
    auto got = UnicodeProcessor::from_json_bytes(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_THAT(got.error(), ::testing::StartsWith("local_runtime: unicode_indexer invalid: ")) << bad;
  }
  quillmere::testing::TempDir dir;
  // A file that cannot be read is reported in other words than one whose content is wrong.
  auto missing = UnicodeProcessor::from_path(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::StartsWith("local_runtime: unicode_indexer unreadable: "));
}

TEST(TextFront, SentencesSplitAfterPunctuationButNotAfterAbbreviations) {
  // The space after a sentence stays with it, so the pieces joined together give the input back.
  EXPECT_THAT(split_sentences("Dr. Smith arrived. He sat."), ElementsAre("Dr. Smith arrived. ", "He sat."));
  EXPECT_THAT(split_sentences("We met Mr. Brown etc. and left. Fine."),
              ElementsAre("We met Mr. Brown etc. and left. ", "Fine."));
  EXPECT_THAT(split_sentences("no end"), ElementsAre("no end"));
  // A run of spaces or a tab also goes whole to the sentence before it.
  EXPECT_THAT(split_sentences("Go!  Now?\tYes."), ElementsAre("Go!  ", "Now?\t", "Yes."));
  EXPECT_THAT(split_sentences("Only Dr. here"), ElementsAre("Only Dr. here"));
}

TEST(TextFront, ChunksFollowParagraphsSentencesCommasAndWords) {
  // Blank text gives one empty chunk, not an empty list.
  EXPECT_THAT(chunk_text("", 300), ElementsAre(""));
  EXPECT_THAT(chunk_text(" \n \n\t\n ", 300), ElementsAre(""));
  EXPECT_THAT(chunk_text("One.\n  \nTwo.", 300), ElementsAre("One.", "Two."));
  // Sentences fill a chunk up to the limit, counting the joining space.
  EXPECT_THAT(chunk_text("Aaaa. Bbbb. Cccc.", 11), ElementsAre("Aaaa. Bbbb.", "Cccc."));
  // "Aaaa. Bbbb." is 5 + 1 + 5 = 11 bytes, so it fits the limit of 11 above and is split at 10.
  EXPECT_THAT(chunk_text("Aaaa. Bbbb. Cccc.", 10), ElementsAre("Aaaa.", "Bbbb.", "Cccc."));
  // An over-long sentence goes by comma parts (joined by ", "), an over-long part by words.
  EXPECT_THAT(chunk_text("a, bbbbb ccccc ddddd, e", 12), ElementsAre("a", "bbbbb ccccc", "ddddd", "e"));
  // "aa, bb" takes 6 bytes, and ", cc" would make it 10, over the limit of 9, so a new chunk
  // begins.
  EXPECT_THAT(chunk_text("aa, bb, cc, dd", 9), ElementsAre("aa, bb", "cc, dd"));
  // A word longer than the limit stands alone, over it.
  EXPECT_THAT(chunk_text("x supercalifragilistic y", 8), ElementsAre("x", "supercalifragilistic", "y"));
}

TEST(TextFront, ChunkLimitsCountUtf8Bytes) {
  std::string korean;
  for (int i = 0; i < 41; ++i) korean += "\uAC00";  // 41 syllables, 123 bytes
  // The text is 3 bytes over the limit but has no space to break at, so it stays whole.
  EXPECT_THAT(chunk_text(korean, 120), ElementsAre(korean));
  const std::string words = "\uAC00\uAC00\uAC00 \uAC00\uAC00\uAC00";  // 19 bytes
  // Two words of 9 bytes and a space make 19. Counted in code points they would be 7 and fit both
  // limits, so the split at 18 proves that bytes are counted.
  EXPECT_THAT(chunk_text(words, 18), ElementsAre("\uAC00\uAC00\uAC00", "\uAC00\uAC00\uAC00"));
  EXPECT_THAT(chunk_text(words, 19), ElementsAre(words));
}

}  // namespace
}  // namespace quillmere::ort_tts
