/*
 * Looks for signs of prompt injection in a text and returns them as one line, or nothing when
 * there are none. Fixed patterns run first, then a classifier model whose score is added when it
 * crosses its thresholds. The model is loaded once, on the first text short enough to be scored,
 * and without it the patterns work alone. Two caches spare repeated work: one keeps verdicts by
 * hash, the other keeps finished signal lines by exact text. Each has its own mutex, which is not
 * held while a text is scored.
 */
#include "injection_guard/classifier.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/outside_json.h"
#include "fsio/file_io.h"
#include "injection_guard/patterns.h"
#include "utils/locked_value.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::injection_guard {

namespace classifier {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "quillmere_engine::ivra_chat";

utils::LockedValue<ModelStore>& store_slot() {
  // Allocated once and never freed, so it stays valid while other static objects are destroyed at
  // exit.
  static auto* s = new utils::LockedValue<ModelStore>();
  return *s;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as no file.
  return fs::is_regular_file(p, ec);
}

std::optional<double> number_at(const Json& doc, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  // at() throws on a missing path, so contains() has to come first. A missing value and one that
  // is no number give the same empty answer.
  if (!doc.contains(ptr)) return std::nullopt;
  const Json& v = doc.at(ptr);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Turns a raw model output into a value from 0 to 1. A higher temperature pulls it towards 0.5: a
// logit of 2 gives about 0.88 at temperature 1 and about 0.73 at temperature 2.
double sigmoid(double logit, double temperature) { return 1.0 / (1.0 + std::exp(-logit / temperature)); }

std::uint64_t text_key(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\xFF');
  return std::hash<std::string>{}(bytes);
}

}  // namespace

// Has to run before the first scan that reaches state(), which reads the store once; a store set
// later does not change the classifier already built.
void set_model_store(ModelStore store) { store_slot().set(std::move(store)); }

Result<std::unique_ptr<Engine>> Engine::load(const fs::path& dir) {
  const fs::path model = dir / "model_quantized.onnx", tokenizer = dir / "tokenizer.json",
                 config = dir / "classifier_config.json";
  if (!is_regular(model) || !is_regular(tokenizer) || !is_regular(config))
    return fail("injection-guard model files are not on disk");

  auto config_text = fsio::read_file(config);
  if (!config_text) return fail("classifier config unreadable: " + config_text.error());
  const auto cfg_read = codec::parse_outside_json(*config_text);
  if (!cfg_read) return fail("classifier config invalid: not valid JSON");
  const Json& cfg = *cfg_read;
  const auto temperature = number_at(cfg, "/calibration/temperature");
  if (!temperature) return fail("classifier config missing calibration.temperature");
  const auto high_risk = number_at(cfg, "/calibration/highRiskThreshold");
  if (!high_risk) return fail("classifier config missing calibration.highRiskThreshold");
  const auto aux = number_at(cfg, "/multihead_presets/Medium/auxThreshold");
  if (!aux) return fail("classifier config missing multihead_presets.Medium.auxThreshold");
  // The preset's main threshold may be absent and then takes the high-risk value. The auxiliary
  // one has no substitute, so its absence fails the load.
  const double main = number_at(cfg, "/multihead_presets/Medium/mainThreshold").value_or(*high_risk);

  auto model_config_text = fsio::read_file(dir / "config.json");
  if (!model_config_text) return fail("model config unreadable: " + model_config_text.error());
  const auto model_cfg_read = codec::parse_outside_json(*model_config_text);
  if (!model_cfg_read) return fail("model config invalid: not valid JSON");
  const Json& model_cfg = *model_cfg_read;
  // Stays 512 when the model config gives no unsigned integer. A 0 in the config is taken over
  // here and refused later by score.
  std::size_t window = 512;
  if (model_cfg.is_object() && model_cfg.contains("max_position_embeddings") &&
      model_cfg["max_position_embeddings"].is_number_unsigned())
    window = model_cfg["max_position_embeddings"].get<std::size_t>();

  auto tok = WordPieceTokenizer::load(tokenizer);
  if (!tok) return fail("tokenizer load failed: " + tok.error());
  // The model is opened last, so a bad config or tokenizer fails the load before this step.
  auto session = OnnxSession::open(model);
  if (!session) return std::unexpected(session.error());

  std::unique_ptr<Engine> engine(new Engine(std::move(*session), std::move(*tok)));
  engine->temperature_ = *temperature;
  engine->main_threshold_ = main;
  engine->aux_threshold_ = *aux;
  engine->window_length_ = window;
  return engine;
}

// Three outcomes: an error when tokenizing or inference fails, an empty value when the text has no
// tokens, otherwise the score of the window with the highest main value.
Result<std::optional<Engine::Score>> Engine::score(std::string_view text) {
  auto enc = tokenizer_.encode(text);
  if (!enc) return fail("tokenization failed: " + enc.error());
  if (enc->ids.empty()) return std::optional<Score>{};
  // A window length of 0 cannot cut the text; it fails the scoring instead of looping.
  if (window_length_ == 0) return fail("classifier inference failed: window length is 0");
  std::optional<Score> best;
  const auto& ids = enc->ids;
  // The windows follow each other without overlap. With a length of 512, 1100 tokens give windows
  // of 512, 512 and 76.
  for (std::size_t start = 0; start < ids.size(); start += window_length_) {
    const std::size_t n = std::min(window_length_, ids.size() - start);
    std::vector<std::int64_t> window(ids.begin() + start, ids.begin() + start + n);
    std::vector<std::int64_t> mask;
    // When the tokenizer's mask does not reach the end of this window, each token in it counts as
    // real.
    if (enc->attention_mask.size() >= start + n)
      mask.assign(enc->attention_mask.begin() + start, enc->attention_mask.begin() + start + n);
    else
      mask.assign(n, 1);
    Result<OnnxSession::Output> out = [&] {
      // Locked for one window at a time, so scans on other threads can take turns between the
      // windows of a long text.
      std::lock_guard lock(session_mutex_);
      return session_->run(std::move(window), std::move(mask));
    }();
    if (!out) return std::unexpected(out.error());
    if (out->values.empty()) return fail("classifier output extraction failed: the output tensor is empty");
    Score s{sigmoid(out->values[0], temperature_), std::nullopt};
    // The second value is read as the auxiliary score only when the last dimension is 2; otherwise
    // it stays empty and scan judges by the main score alone.
    if (!out->shape.empty() && out->shape.back() == 2 && out->values.size() >= 2)
      s.aux = sigmoid(out->values[1], temperature_);
    // Main and auxiliary scores are kept as a pair from one window, so the auxiliary value is not
    // the highest of all windows. On a tie the earlier window stays.
    if (!best || s.main > best->main) best = s;
  }
  return best;
}

ClassifierState::ClassifierState(const ModelStore& store) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<fs::path> dir = store.load_path ? store.load_path() : std::nullopt;
  // Starts as a failure, so that the branch without a folder needs only to ask for the model and
  // both branches share the check and the warning below.
  Result<std::unique_ptr<Engine>> engine =
      fail("injection-defender not provisioned in the model store yet (the lazy fallback armed)");
  if (!dir) {
    if (store.ensure_system) store.ensure_system();
  } else {
    engine = Engine::load(*dir);
  }
  if (!engine) {
    utils::log_warn(kLogTarget, "[qm-trace][613] Tier 2 classifier UNAVAILABLE (fail-open to Tier 1): {}",
                    engine.error());
    return;
  }
  engine_ = std::move(*engine);
  std::error_code ec;
  // Used for the log line alone; a size that cannot be read is logged as 0 and does not undo the
  // load.
  const auto bytes = fs::file_size(*dir / "model_quantized.onnx", ec);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  utils::log_info(kLogTarget,
                  "[qm-trace][613] Tier 2 classifier loaded: model=defender-minilm-mh int8 ({} bytes), calibration "
                  "T={:.2f} main={:.2f} aux={:.2f}, seq={} \xE2\x80\x94 load {}ms",
                  ec ? 0 : bytes, engine_->temperature(), engine_->main_threshold(), engine_->aux_threshold(),
                  engine_->window_length(), ms);
}

std::size_t ClassifierState::cached() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

Tier2Verdict ClassifierState::scan(std::string_view text) {
  if (utils::utf8_char_count(text) > kMaxTextChars) return Tier2Verdict::unavailable();
  const std::uint64_t key = text_key(text);
  {
    std::lock_guard lock(cache_mutex_);
    // The lock ends with this block, so a slow inference does not hold up other look-ups. Two
    // threads may then score the same new text, and the later one overwrites the entry.
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  Tier2Verdict verdict;
  if (engine_) {
    auto scored = engine_->score(text);
    if (!scored) {
      utils::log_warn(kLogTarget, "[qm-trace][613] Tier 2 scan failed (fail-open): {}", scored.error());
    } else if (*scored) {
      const Engine::Score& s = **scored;
      verdict.score = s.main;
      // A high main score is not enough when an auxiliary score exists: that one must also lie
      // below its threshold. With thresholds of 0.8 and 0.5, scores of 0.9 and 0.3 are flagged,
      // 0.9 and 0.7 are not.
      verdict.flagged = s.main >= engine_->main_threshold() && (!s.aux || *s.aux < engine_->aux_threshold());
    }
  }
  std::lock_guard lock(cache_mutex_);
  if (cache_.size() >= kCacheLimit) cache_.clear();
  cache_.insert_or_assign(key, verdict);
  return verdict;
}

ClassifierState& state() {
  // The first caller builds the state and loads the model, while other threads arriving meanwhile
  // wait for it to finish.
  static ClassifierState* s = new ClassifierState(store_slot().get());
  return *s;
}

Tier2Verdict scan(std::string_view text) {
  // Repeats the member's length check so that a text too long to score does not set off the
  // loading of the model.
  if (utils::utf8_char_count(text) > kMaxTextChars) return Tier2Verdict::unavailable();
  return state().scan(text);
}

}  // namespace classifier

namespace {

// The signals of texts scanned before, by their exact text: a repeated turn carries the same tool
// results again (history is stored raw), and their scan is then one look-up. Bounded by count
// and by the size of a text kept; cleared whole when full.
class SignalsCache {
 public:
  static constexpr std::size_t kEntries = 512;
  static constexpr std::size_t kMaxTextBytes = 64 * 1024;

  // The outer optional tells whether the text is in the cache, the inner one what its scan found.
  // A text scanned without findings is therefore a hit that holds an empty value.
  std::optional<std::optional<std::string>> find(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(text);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void store(std::string_view text, const std::optional<std::string>& signals) {
    // A text above 65536 bytes is not kept and is scanned afresh on each call.
    if (text.size() > kMaxTextBytes) return;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kEntries) entries_.clear();
    entries_.insert_or_assign(std::string(text), signals);
  }

 private:
  // The transparent hash, with the transparent comparison in the map, lets find look up a
  // string_view without first copying the text into a string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> entries_;
};

SignalsCache& signals_cache() {
  static auto* cache = new SignalsCache();
  return *cache;
}

std::optional<std::string> scan_signals_uncached(std::string_view text) {
  std::string joined;
  for (std::string_view s : patterns::scan(text).signals) {
    if (!joined.empty()) joined += ", ";
    joined += s;
  }
  const classifier::Tier2Verdict v = classifier::scan(text);
  // An unflagged score leaves no trace in the line. Signals "a" and "b" with a flagged score of
  // 0.934 give "a, b, tier2=0.93".
  if (v.score && v.flagged) {
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("tier2={:.2f}", *v.score);
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

std::optional<std::string> scan_signals(std::string_view text) {
  // Only the outer optional is unwrapped, so a remembered "no signals" returns at once instead of
  // being scanned again.
  if (auto cached = signals_cache().find(text)) return *cached;
  std::optional<std::string> signals = scan_signals_uncached(text);
  signals_cache().store(text, signals);
  return signals;
}

}  // namespace quillmere::injection_guard
