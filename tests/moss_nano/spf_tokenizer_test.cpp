#include "moss_nano/spf_tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sstream>

#include "support/temp_dir.h"

namespace quillmere::moss_nano {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Pieces = std::vector<std::pair<std::string, double>>;

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// One piece entry: field 1 text, field 2 fixed32 score.
std::string entry(const std::string& text, float score) {
  std::string e = bytes({0x0a, static_cast<int>(text.size())}) + text + bytes({0x15});
  char raw[4];
  std::memcpy(raw, &score, 4);
  e.append(raw, 4);
  return bytes({0x0a, static_cast<int>(e.size())}) + e;
}

TEST(SpfPieces, WireFormatCasesAndErrors) {
  struct Case {
    std::string file;
    std::string error;  // empty: parses
    Pieces pieces;
  };
  const Case cases[] = {
      {"", "", {}},
      {bytes({0x0a, 0x00}), "", {{"", 0.0}}},
      {entry("ab", 1.5f) + entry("▁", -2.0f), "", {{"ab", 1.5}, {"▁", -2.0}}},
      // Score as a varint; the piece type read and dropped; a later text replaces the first.
      {bytes({0x0a, 0x09, 0x0a, 0x01, 'x', 0x10, 0x05, 0x18, 0x02, 0x0a, 0x01}) + "y", "", {{"y", 5.0}}},
      // Other top-level fields skipped by their wire type; one that runs past the end ends the walk.
      {bytes({0x10, 0x07, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 0x25, 1, 2, 3, 4}) + entry("k", 0.5f) + bytes({0x12, 0x64, 1, 2}), "", {{"k", 0.5}}},
      {bytes({0x0b}), "spf: unexpected top field 1/3", {}},
      {bytes({0x0a, 0x02, 0x20, 0x00}), "spf: unexpected piece field 4/0", {}},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), "spf: varint overflow", {}},
      {bytes({0x0a, 0x80}), "spf: truncated varint", {}},
      {bytes({0x0a, 0x03, 0x0a, 0x01}), "spf: piece entry overruns the file", {}},
      {bytes({0x0a, 0x02, 0x0a, 0x05}), "spf: truncated piece string", {}},
      {bytes({0x0a, 0x03, 0x15, 0x00, 0x00}), "spf: truncated score", {}},
  };
  for (const auto& c : cases) {
    auto got = parse_spf_pieces(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.pieces);
    } else {
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(SpfTokenizer, LoadsAFileAndSaysWhyNot) {
  quillmere::testing::TempDir dir;
  auto missing = SpfTokenizer::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::StartsWith("local_runtime: moss-nano tokenizer.model unreadable: "));
  quillmere::testing::write_file(dir.path() / "tokenizer.model", bytes({0x10, 0x01, 0x1d, 0, 0, 0, 0}));
  EXPECT_EQ(SpfTokenizer::load(dir.path()).error(), "local_runtime: moss-nano tokenizer.model has no pieces");
  quillmere::testing::write_file(dir.path() / "tokenizer.model", bytes({0x0a, 0x00}));
  ASSERT_TRUE(SpfTokenizer::load(dir.path()));
}

TEST(SpfTokenizer, EncodesCharactersBytesAndMerges) {
  Pieces pieces{{"<unk>", 0}, {"▁", -1}, {"a", -1}, {"b", -1}, {"▁a", -2}, {"<0xE2>", 0}, {"<0x96>", 0}, {"<0x81>", 0}, {"\t", -1}};
  auto t = SpfTokenizer::from_pieces(pieces);
  ASSERT_TRUE(t);
  // "a b" is read as ▁a▁b; the tab stays a character of its own.
  EXPECT_THAT(t->encode("a b"), ElementsAre(4, 1, 3));
  EXPECT_THAT(t->encode("a\tb"), ElementsAre(4, 8, 3));
  EXPECT_THAT(t->encode(""), ElementsAre(1));
  // The euro sign (E2 82 AC) has no piece: its bytes, 0 for those without a byte piece.
  EXPECT_THAT(t->encode("€"), ElementsAre(1, 5, 0, 0));

  // Without a "▁" piece the marker falls back to its three byte pieces.
  auto bytes_only = SpfTokenizer::from_pieces({{"x", 0}, {"<0xe2>", 0}, {"<0x96>", 0}, {"<0x81>", 0}});
  ASSERT_TRUE(bytes_only);
  EXPECT_THAT(bytes_only->encode(""), ElementsAre(1, 2, 3));

  // Equal scores merge the leftmost pair first: x|y before y|x.
  auto ties = SpfTokenizer::from_pieces({{"▁", 0}, {"x", 0}, {"y", 0}, {"xy", -1}, {"yx", -1}});
  ASSERT_TRUE(ties);
  EXPECT_THAT(ties->encode("xyx"), ElementsAre(0, 3, 1));
  // A higher score wins wherever it stands.
  auto best = SpfTokenizer::from_pieces({{"▁", 0}, {"x", 0}, {"y", 0}, {"xy", -1}, {"yx", 3}});
  ASSERT_TRUE(best);
  EXPECT_THAT(best->encode("xyx"), ElementsAre(0, 1, 4));
}

TEST(SpfTokenizer, BytePiecesAndTheLengthLimit) {
  Pieces pieces{{"▁", 0}, {"<0x41>", 0}, {"<0x0a>", 0}, {"<0X42>", 0}, {"<0x4>", 0}, {"<0x4G>", 0}, {"<0x041>", 0}, {"<0x0A>", 0}};
  auto t = SpfTokenizer::from_pieces(pieces);
  ASSERT_TRUE(t);
  EXPECT_THAT(t->encode("A\nB"), ElementsAre(0, 1, 7, 0));  // B has no byte piece: <0X42> is not one

  // Merges grow "▁a", "▁aa", ... up to 16 characters; the 17-character piece is never made.
  Pieces chain{{"▁", 0}, {"a", 0}};
  for (int n = 1; n <= 16; ++n) chain.emplace_back("▁" + std::string(n, 'a'), n);
  auto limit = SpfTokenizer::from_pieces(chain);
  ASSERT_TRUE(limit);
  EXPECT_THAT(limit->encode(std::string(16, 'a')), ElementsAre(2 + 14, 1));
}

// A real tokenizer file trained by the library's own trainer: the pieces load and the encoder
// gives the ids its own encoder gives.
TEST(SpfTokenizer, MatchesTheTrainersEncoderOnATrainedModel) {
  quillmere::testing::TempDir dir;
  std::string corpus;
  const char* lines[] = {"the quick brown fox jumps over the lazy dog", "she sells sea shells by the sea shore",
                         "peter piper picked a peck of pickled peppers", "how much wood would a woodchuck chuck",
                         "a big black bug bit a big black bear", "unique new york you know you need unique new york"};
  for (int i = 0; i < 40; ++i) corpus += std::string(lines[i % 6]) + "\n";
  quillmere::testing::write_file(dir.path() / "corpus.txt", corpus);
  const std::string prefix = (dir.path() / "tokenizer").string();
  const std::string train = "spm_train --input=" + (dir.path() / "corpus.txt").string() + " --model_prefix=" + prefix +
                            " --model_type=bpe --vocab_size=330 --hard_vocab_limit=false --byte_fallback=true"
                            " --normalization_rule_name=identity --minloglevel=2 > /dev/null 2>&1";
  ASSERT_EQ(std::system(train.c_str()), 0) << "spm_train (Debian's sentencepiece) is needed: " << train;
  auto t = SpfTokenizer::load(dir.path());
  ASSERT_TRUE(t) << t.error();
  EXPECT_GE(t->pieces().size(), 256u);
  EXPECT_EQ(t->pieces()[0].first, "<unk>");

  const std::vector<std::string> texts{"the quick fox", "sea shells", "pickled peppers by the shore", "zebra!", "über"};
  quillmere::testing::write_file(dir.path() / "texts.txt", [&] {
    std::string all;
    for (const auto& x : texts) all += x + "\n";
    return all;
  }());
  const std::string encode = "spm_encode --model=" + prefix + ".model --output_format=id < " + (dir.path() / "texts.txt").string() + " > " +
                             (dir.path() / "ids.txt").string();
  ASSERT_EQ(std::system(encode.c_str()), 0);
  std::istringstream out(quillmere::testing::read_file(dir.path() / "ids.txt"));
  std::string line;
  for (const auto& text : texts) {
    ASSERT_TRUE(std::getline(out, line));
    std::vector<std::int32_t> want;
    std::istringstream ids(line);
    for (std::int32_t id; ids >> id;) want.push_back(id);
    EXPECT_THAT(t->encode(text), ElementsAreArray(want)) << text;
  }
}

}  // namespace
}  // namespace quillmere::moss_nano
