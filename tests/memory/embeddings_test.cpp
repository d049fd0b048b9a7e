#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "memory/embeddings.h"
#include "memory/store.h"
#include "memory/tokenizer.h"
#include "support/temp_dir.h"

namespace quillmere::memory {
namespace {

namespace fs = std::filesystem;
const fs::path kData = QM_MEMORY_TEST_DATA;

EmbeddingTokenizer tokenizer() {
  auto t = EmbeddingTokenizer::load(kData / "tokenizer.json");
  EXPECT_TRUE(t) << t.error();
  return std::move(*t);
}

// Writes a model folder: the tiny encoder (a table row per token id) and the tokenizer.
void make_model_dir(const fs::path& dir, int width = 384) {
  fs::create_directories(dir);
  const std::string cmd = "/usr/bin/python3 '" + (kData / ".." / "make_tiny_encoder.py").string() + "' '" +
                          (dir / "model.onnx").string() + "' 20 " + std::to_string(width);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  fs::copy_file(kData / "tokenizer.json", dir / "tokenizer.json", fs::copy_options::overwrite_existing);
}

TEST(EmbeddingTokenizer, AppliesTheFilesNormaliserPiecesAndSpecialTokens) {
  const auto t = tokenizer();
  const std::pair<const char*, std::vector<std::int64_t>> cases[] = {
      {"hello world", {0, 5, 6, 2}},
      {"hello   world", {0, 5, 6, 2}},      // runs of spaces collapse
      {"query: hello", {0, 9, 10, 5, 2}},   // the search prefix is two pieces
      {"worldx", {0, 6, 3, 2}},             // an unknown character is <unk>
      {"xyz", {0, 4, 3, 2}},                // a run of unknown characters is one <unk>
      {"\xEF\xBD\x88\xEF\xBD\x85llo", {0, 5, 2}},  // full-width letters fold to their plain forms
      {"", {0, 2}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(t.encode(text), ids) << text;
}

TEST(EmbeddingTokenizer, PadsABatchToItsLongestText) {
  const auto t = tokenizer();
  const TokenBatch b = t.encode_batch({"hello", "hello world garden"});
  ASSERT_EQ(b.rows, 2u);
  ASSERT_EQ(b.length, 5u);
  EXPECT_EQ(b.ids, (std::vector<std::int64_t>{0, 5, 2, 1, 1, 0, 5, 6, 12, 2}));
  EXPECT_EQ(b.mask, (std::vector<std::int64_t>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
}

TEST(EmbeddingTokenizer, RefusesFilesItCannotApply) {
  for (const char* text : {R"({"model": {"type": "BPE", "vocab": {}}})", R"({"model": {"type": "Unigram"}})", "[1]",
                           R"({"normalizer": {"type": "Mystery"}, "model": {"type": "Unigram", "vocab": []}})",
                           // an empty word marker: splitting at it would never move on
                           R"({"pre_tokenizer": {"type": "Metaspace", "replacement": ""},
                               "model": {"type": "Unigram", "vocab": []}})"}) {
    EXPECT_FALSE(EmbeddingTokenizer::parse(text)) << text;
  }
}

TEST(EmbeddingPooling, MeanOverMaskedPositionsThenUnitLength) {
  // Two rows of two positions, width 2; the second position of row 0 is padding.
  const std::vector<float> hidden{3, 4, 100, 100, 1, 0, 0, 1};
  const std::vector<std::int64_t> mask{1, 0, 1, 1};
  const auto v = pool_and_normalize(hidden, 2, 2, 2, mask);
  EXPECT_FLOAT_EQ(v[0][0], 0.6f);
  EXPECT_FLOAT_EQ(v[0][1], 0.8f);
  EXPECT_FLOAT_EQ(v[1][0], std::sqrt(0.5f));
  const auto zero = pool_and_normalize(hidden, 2, 2, 2, std::vector<std::int64_t>{0, 0, 0, 0});
  EXPECT_EQ(zero[0], (std::vector<float>{0, 0}));  // no position counts: zeros, not a division fault
}

class EngineTest : public ::testing::Test {
 protected:
  void point_setting_at(const fs::path& dir) {
    fs::create_directories(data_.data() / "user" / "settings");
    quillmere::testing::write_file(data_.data() / "user" / "settings" / "memory.json",
                                   "{\"embedding_model_dir\": \"" + dir.string() + "\"}");
  }
  quillmere::testing::TempDataDir data_;
};

TEST_F(EngineTest, WithoutAModelStatusIsAbsentAndEmbeddingFailsPlainly) {
  EXPECT_EQ(EmbeddingEngine::model_dir(), data_.data() / "models" / "system" / "multilingual-e5-small");
  EXPECT_EQ(EmbeddingEngine::status().state, EmbeddingState::kAbsent);
  auto none = EmbeddingEngine::embed({}, E5Prefix::kQuery);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto r = EmbeddingEngine::embed({"x"}, E5Prefix::kQuery);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the e5 model is not provisioned yet.");
}

TEST_F(EngineTest, EmbedsABatchAsUnitVectorsIndependentOfItsPadding) {
  const fs::path dir = data_.root() / "e5";
  make_model_dir(dir);
  point_setting_at(dir);
  ASSERT_EQ(EmbeddingEngine::status().state, EmbeddingState::kReady);
  auto batch = EmbeddingEngine::embed({"hello", "hello world garden anna tea"}, E5Prefix::kPassage);
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), 2u);
  for (const auto& v : *batch) {
    ASSERT_EQ(v.size(), kEmbeddingDims);
    double norm = 0;
    for (float x : v) norm += double(x) * x;
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);
  }
  // Each row is what the text gives alone: the padding of the shorter one changes nothing.
  for (std::size_t i = 0; i < 2; ++i) {
    auto alone = EmbeddingEngine::embed({i == 0 ? "hello" : "hello world garden anna tea"}, E5Prefix::kPassage);
    ASSERT_TRUE(alone) << alone.error();
    for (std::size_t k = 0; k < kEmbeddingDims; ++k) ASSERT_NEAR((*alone)[0][k], (*batch)[i][k], 1e-6) << i << "/" << k;
  }
  // The prefix is part of the text: a query and a passage of the same words differ.
  auto query = EmbeddingEngine::embed({"hello"}, E5Prefix::kQuery);
  ASSERT_TRUE(query);
  EXPECT_NE((*query)[0], (*batch)[0]);
}

TEST_F(EngineTest, AModelOfAnotherWidthIsRefused) {
  const fs::path dir = data_.root() / "narrow";
  make_model_dir(dir, 16);
  point_setting_at(dir);
  auto r = EmbeddingEngine::embed({"hello"}, E5Prefix::kQuery);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Model output width 16 != pinned 384 dims");
}

}  // namespace
}  // namespace quillmere::memory
