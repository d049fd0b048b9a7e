// Tier 2 of the injection guard: a small local text classifier on ONNX Runtime that rates how
// likely an untrusted text is to carry an injection, and the joining of its verdict with the
// pattern signals into the text written into a data block's header.
//
// The guard fails open: without the library, without the model, or when a text fails, the text
// is still wrapped and its pattern signals are still reported; only the tier-2 signal is
// missing. The model comes from the model store ("injection-defender"), which fills the hooks
// below once it is built; until then the classifier is unavailable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "injection_guard/onnx_runtime.h"
#include "injection_guard/wordpiece.h"
#include "utils/result.h"

namespace quillmere::injection_guard {

// Signals for one tool result: the pattern signals, then "tier2=<score, two decimals>" when the
// classifier flags the text; none when there is no signal at all.
std::optional<std::string> scan_signals(std::string_view text);

namespace classifier {

inline constexpr std::string_view kModelId = "injection-defender";
inline constexpr std::size_t kMaxTextChars = 8000;
inline constexpr std::size_t kCacheLimit = 512;

struct Tier2Verdict {
  std::optional<double> score;
  bool flagged = false;
  static Tier2Verdict unavailable() { return {}; }
};

// What the classifier needs of the model store.
struct ModelStore {
  // The folder of a current copy of the model, or none.
  std::function<std::optional<std::filesystem::path>()> load_path;
  // Starts provisioning the model in the background.
  std::function<void()> ensure_system;
};
// Installs the model store's side (before the first scan; the state is made once).
void set_model_store(ModelStore store);

class Engine {
 public:
  // The model folder's model_quantized.onnx, tokenizer.json, classifier_config.json and
  // config.json; the errors name the file that failed.
  static Result<std::unique_ptr<Engine>> load(const std::filesystem::path& model_dir);

  struct Score {
    double main = 0;
    std::optional<double> aux;
  };
  // The best window's probabilities; none when the text gives no tokens.
  Result<std::optional<Score>> score(std::string_view text);

  double temperature() const { return temperature_; }
  double main_threshold() const { return main_threshold_; }
  double aux_threshold() const { return aux_threshold_; }
  std::size_t window_length() const { return window_length_; }

 private:
  Engine(std::unique_ptr<OnnxSession> session, WordPieceTokenizer tokenizer)
      : session_(std::move(session)), tokenizer_(std::move(tokenizer)) {}
  std::mutex session_mutex_;  // one inference at a time
  std::unique_ptr<OnnxSession> session_;
  WordPieceTokenizer tokenizer_;
  double temperature_ = 1;
  double main_threshold_ = 0.5;
  double aux_threshold_ = 0.5;
  std::size_t window_length_ = 512;
};

// The classifier with its verdict cache. The process has one (state()); tests make their own.
class ClassifierState {
 public:
  // Looks the model up and loads it now; logs whether tier 2 is available.
  explicit ClassifierState(const ModelStore& store);

  Tier2Verdict scan(std::string_view text);
  bool available() const { return engine_ != nullptr; }
  std::size_t cached() const;

 private:
  std::unique_ptr<Engine> engine_;
  mutable std::mutex cache_mutex_;  // never held together with the engine's session lock
  std::unordered_map<std::uint64_t, Tier2Verdict> cache_;
};

// The process's classifier, made on first use.
ClassifierState& state();
// The verdict of the process's classifier; texts over 8000 characters get none, untouched.
Tier2Verdict scan(std::string_view text);

}  // namespace classifier
}  // namespace quillmere::injection_guard
