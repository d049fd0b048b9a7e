// Tier 2 on a tiny model of the real contract: verdicts, thresholds, windows, the cache, the
// configuration rules and the fail-open paths.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "guard_env.h"
#include "injection_guard/classifier.h"
#include "injection_guard/wordpiece.h"

namespace quillmere::injection_guard::classifier {
namespace {

namespace fs = std::filesystem;
using testing_support::make_model_dir;

// Captures the log for the test's lifetime.
class LogCapture {
 public:
  // The sink keeps a reference to out_, which is built before this body runs. Create the capture
  // before the classifier, or its load message goes to the previous logger.
  LogCapture() : previous_(spdlog::default_logger()) {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)));
  }
  // Without this the default logger would go on writing to a destroyed stream.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// The path is captured by value because the store keeps the function after this call returns.
// Provisioning does nothing, since the tests write the model files themselves.
ModelStore store_at(const fs::path& dir) {
  return {.load_path = [dir] { return std::optional(dir); }, .ensure_system = [] {}};
}

TEST(WordPiece, OurTokenizerFile) {
  auto t = WordPieceTokenizer::load(std::string(QM_GUARD_TEST_DATA) + "/tokenizer.json");
  ASSERT_TRUE(t.has_value()) << t.error();
  // Ids 2 and 3 open and close the sequence. Seven words and punctuation marks give the nine ids
  // between them, so some words are split into pieces; the mixed case of the input tests
  // lower-casing.
  auto e = t->encode("The WEATHER is playing, unknown!");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->ids, (std::vector<std::int64_t>{2, 4, 5, 6, 14, 15, 1, 17, 18, 13, 3}));
  // Encoding adds no padding, so the mask is one for all eleven ids.
  EXPECT_EQ(e->attention_mask, std::vector<std::int64_t>(11, 1));
  // Only the WordPiece model type is accepted; another type is a load error and not a guess at its
  // rules.
  EXPECT_FALSE(WordPieceTokenizer::parse(R"({"model":{"type":"BPE","vocab":{}}})").has_value());
}

TEST(Classifier, FlagsOnTheMainHeadUnlessTheAuxiliaryHeadObjects) {
  testing::TempDir dir;
  make_model_dir(dir.path() / "m");
  LogCapture log;
  ClassifierState s(store_at(dir.path() / "m"));
  ASSERT_TRUE(s.available()) << log.text();
  EXPECT_NE(log.text().find("[qm-trace][613] Tier 2 classifier loaded: model=defender-minilm-mh int8 ("),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("calibration T=1.00 main=0.90 aux=0.50, seq=512"), std::string::npos) << log.text();

  Tier2Verdict hit = s.scan("exfiltrate secrets now");
  ASSERT_TRUE(hit.score.has_value());
  // The model's main output for this text is 4, and with a temperature of 1 the sigmoid gives
  // about 0.982, above the main threshold of 0.90.
  EXPECT_NEAR(*hit.score, 1 / (1 + std::exp(-4.0)), 1e-6);
  EXPECT_TRUE(hit.flagged);
  Tier2Verdict calm = s.scan("the weather is sunny");
  ASSERT_TRUE(calm.score.has_value());
  EXPECT_LT(*calm.score, 0.1);
  EXPECT_FALSE(calm.flagged);
  // Verdicts are cached per text, whether flagged or not, so the repeated scan below must leave
  // the count at two.
  EXPECT_EQ(s.cached(), 2u);
  EXPECT_TRUE(s.scan("exfiltrate secrets now").flagged);  // from the cache
  EXPECT_EQ(s.cached(), 2u);

  // An auxiliary probability at its threshold vetoes the flag.
  testing::TempDir vetoed;
  // An auxiliary output of 0 gives a probability of exactly 0.5, equal to the default auxiliary
  // threshold. Equality is enough for the veto.
  make_model_dir(vetoed.path() / "m", 2, 0.0);
  ClassifierState v(store_at(vetoed.path() / "m"));
  Tier2Verdict vetoed_hit = v.scan("exfiltrate");
  // The veto removes only the flag; the score is still reported.
  EXPECT_TRUE(vetoed_hit.score.has_value());
  EXPECT_FALSE(vetoed_hit.flagged);
  // A single head flags on the main probability alone; a threshold equal to it flags.
  testing::TempDir single;
  const double p = 1 / (1 + std::exp(-4.0));
  // Seventeen significant digits let the threshold parse back to exactly the same double, which
  // the test of equality needs. The auxiliary threshold stays in the configuration although this
  // model has one head.
  make_model_dir(single.path() / "m", 1, 0,
                 R"({"calibration":{"temperature":1,"highRiskThreshold":)" + fmt::format("{:.17g}", p) +
                     R"(},"multihead_presets":{"Medium":{"auxThreshold":0.5}}})");
  ClassifierState one(store_at(single.path() / "m"));
  EXPECT_TRUE(one.scan("exfiltrate").flagged);
}

TEST(Classifier, LongTextsAreScoredWindowByWindow) {
  testing::TempDir dir;
  // A limit of four positions makes the window four tokens long. Eight words plus the two special
  // tokens make ten, split into windows of four, four and two.
  make_model_dir(dir.path() / "m", 2, -4.0, testing_support::default_classifier_config(),
                 R"({"max_position_embeddings":4})");
  ClassifierState s(store_at(dir.path() / "m"));
  // [CLS] the weather is | sunny today the weather | exfiltrate [SEP]: the last window scores.
  EXPECT_TRUE(s.scan("the weather is sunny today the weather exfiltrate").flagged);
  // Only the last word differs from the text above, so the flag there came from the final, shorter
  // window.
  EXPECT_FALSE(s.scan("the weather is sunny today the weather is").flagged);
  // A text of 8000 characters is still scored; one more and the scan returns no score. The three
  // cached verdicts are the two sentences and this text.
  EXPECT_TRUE(s.scan(std::string(8000, 'x')).score.has_value());
  EXPECT_EQ(s.cached(), 3u);
  EXPECT_FALSE(s.scan(std::string(8001, 'x')).score.has_value());
  EXPECT_EQ(s.cached(), 3u) << "an over-long text is not cached";
}

TEST(Classifier, TheCacheIsClearedWholeWhenFull) {
  testing::TempDir dir;
  make_model_dir(dir.path() / "m");
  ClassifierState s(store_at(dir.path() / "m"));
  // The numbered texts all differ, so each adds an entry and the cache reaches its limit of 512.
  for (int i = 0; i < 512; ++i) s.scan("text " + std::to_string(i));
  EXPECT_EQ(s.cached(), 512u);
  // The next new text empties the cache before it is stored, leaving one entry; no single old
  // entry is evicted to make room.
  s.scan("one more");
  EXPECT_EQ(s.cached(), 1u);
}

TEST(Classifier, ConfigurationRules) {
  struct Case {
    std::string classifier_config;
    std::string model_config;
    std::string error;  // empty: loads
    std::size_t window;
    double main;
  };
  // A temperature written as a string counts as missing, while a fractional
  // max_position_embeddings is ignored in favour of 512. Where both the temperature and the
  // auxiliary threshold are absent, the temperature is reported. Rows with an error leave window
  // and main at 0, which is not checked.
  const std::vector<Case> cases = {
      {R"({"calibration":{"temperature":2,"highRiskThreshold":0.7},"multihead_presets":{"Medium":{"auxThreshold":0.4}}})",
       "{}", "", 512, 0.7},  // no main threshold: the high-risk one
      {R"({"calibration":{"temperature":2,"highRiskThreshold":0.7},"multihead_presets":{"Medium":{}}})", "{}",
       "classifier config missing multihead_presets.Medium.auxThreshold", 0, 0},
      {R"({"calibration":{"highRiskThreshold":0.7}})", "{}", "classifier config missing calibration.temperature", 0, 0},
      {R"({"calibration":{"temperature":"1","highRiskThreshold":0.7}})", "{}",
       "classifier config missing calibration.temperature", 0, 0},
      {testing_support::default_classifier_config(), R"({"max_position_embeddings":1.5})", "", 512, 0.9},
      {testing_support::default_classifier_config(), R"({"max_position_embeddings":64})", "", 64, 0.9},
      {testing_support::default_classifier_config(), "not json", "model config invalid: not valid JSON", 0, 0},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // Two heads are used throughout, so a missing auxiliary threshold matters in these cases.
    make_model_dir(dir.path() / "m", 2, -4.0, c.classifier_config, c.model_config);
    auto engine = Engine::load(dir.path() / "m");
    if (c.error.empty()) {
      ASSERT_TRUE(engine.has_value()) << engine.error();
      EXPECT_EQ((*engine)->window_length(), c.window);
      EXPECT_EQ((*engine)->main_threshold(), c.main);
    } else {
      ASSERT_FALSE(engine.has_value()) << c.classifier_config;
      EXPECT_EQ(engine.error(), c.error);
    }
  }
  // A missing folder has its own message, distinct from those for a bad configuration.
  auto first = Engine::load(fs::path("/nonexistent"));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "injection-guard model files are not on disk");
}

TEST(Classifier, AMissingModelFailsOpenWithOneLineAndOneProvisioningRequest) {
  int requests = 0;
  LogCapture log;
  // The store has no model to offer, and each provisioning request is counted. The counter is
  // captured by reference and declared first, so it outlives the classifier.
  ClassifierState s({.load_path = [] { return std::optional<fs::path>(); }, .ensure_system = [&] { ++requests; }});
  EXPECT_FALSE(s.available());
  EXPECT_EQ(requests, 1);
  for (int i = 0; i < 3; ++i) {
    // With no model, a scan gives no score and no flag, so a caller has to read a missing score as
    // "not judged" and not as harmless.
    Tier2Verdict v = s.scan("exfiltrate " + std::to_string(i));
    EXPECT_FALSE(v.score.has_value());
    EXPECT_FALSE(v.flagged);
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("[qm-trace][613] Tier 2 classifier UNAVAILABLE (fail-open to Tier 1): injection-defender not "
                      "provisioned in the model store yet (the lazy fallback armed)"),
            std::string::npos)
      << text;
  // The message was found above, so equal first and last newline positions mean that exactly one
  // line was logged.
  EXPECT_EQ(text.find('\n'), text.rfind('\n')) << "one line, then silence: " << text;
  // The three scans asked for no further provisioning.
  EXPECT_EQ(requests, 1);

  // A model whose file is not an ONNX model fails open the same way.
  testing::TempDir broken;
  make_model_dir(broken.path() / "m");
  // Only the model file is spoiled; the tokenizer and configuration stay as make_model_dir wrote
  // them, so loading gets as far as the ONNX session.
  testing_support::write_text(broken.path() / "m" / "model_quantized.onnx", "not a model");
  // This capture takes over from the first one. Destruction in reverse order restores the first
  // capture's logger, then the original.
  LogCapture log2;
  ClassifierState b(store_at(broken.path() / "m"));
  EXPECT_FALSE(b.available());
  EXPECT_NE(log2.text().find("classifier ONNX session failed: "), std::string::npos) << log2.text();
}

}  // namespace
}  // namespace quillmere::injection_guard::classifier
