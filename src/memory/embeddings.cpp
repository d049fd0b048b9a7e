/*
 * Turns texts into unit vectors with a local ONNX model. A call to embed() resolves the model
 * folder, obtains the process-wide engine from instance(), which loads or reloads it as needed,
 * and run() then prefixes, tokenises, infers and pools. Two locks are involved: one around the
 * cached engine, held while loading, and one inside each engine, held while inferring. status()
 * looks only at the disk, so it can say ready for files that later fail to load.
 */
#include "memory/embeddings.h"

#include <atomic>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "fsio/file_io.h"
#include "memory/store.h"
#include "utils/data_dir.h"
#include "utils/log.h"

namespace quillmere::memory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::memory::embeddings";
constexpr std::string_view kNotProvisioned = "the e5 model is not provisioned yet.";

// The error_code form makes a missing or unreachable path simply false instead of throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// What identifies the files a load read: a change of either loads again.
std::string files_stamp(const fs::path& folder) {
  std::string stamp = folder.string();
  // The folder, and each file's modification time and size, go into the stamp; contents are not
  // read. Replacing a file by one of the same size and time would go unnoticed.
  for (const char* name : {"model.onnx", "tokenizer.json"}) {
    std::error_code ec;
    const auto time = fs::last_write_time(folder / name, ec);
    const auto size = fs::file_size(folder / name, ec);
    stamp += fmt::format("|{}:{}:{}", name, ec ? 0 : time.time_since_epoch().count(), ec ? 0 : size);
  }
  return stamp;
}

// The outcome of the latest load, good or bad. After a load exactly one of `engine` and `failure`
// is set, and `stamp` says which files it speaks for.
struct EngineCell {
  std::mutex mutex;
  std::string stamp;                       // of the files the engine or the failure belongs to
  // Shared, so a run still using the old engine keeps it alive when a reload replaces it here.
  std::shared_ptr<LoadedEngine> engine;
  std::optional<std::string> failure;
};
EngineCell& cell() {
  // Allocated once and never destroyed, so threads still embedding while the process exits do not
  // meet a dead mutex.
  static auto* c = new EngineCell();
  return *c;
}

Result<std::shared_ptr<LoadedEngine>> instance(const fs::path& folder) {
  if (!is_regular(folder / "model.onnx") || !is_regular(folder / "tokenizer.json")) return fail(std::string(kNotProvisioned));
  // Taken before the load: if the files change while they are being read, the next call sees a
  // different stamp and loads again.
  const std::string stamp = files_stamp(folder);
  EngineCell& c = cell();
  // Held through the load, so callers arriving together wait for one load instead of each starting
  // their own.
  std::lock_guard lock(c.mutex);
  if (c.stamp == stamp) {
    if (c.engine) return c.engine;
    if (c.failure) return fail(*c.failure);
  }
  auto loaded = LoadedEngine::load(folder);
  c.stamp = stamp;
  if (!loaded) {
    // The old engine must go, because the stamp now names the new files and the next call would
    // otherwise be given the engine of the old ones.
    c.engine.reset();
    c.failure = loaded.error();
    utils::log_warn(kTarget, "[qm-trace][memory][611] embedding engine failed to load from {}: {}", folder.string(),
                    loaded.error());
    return fail(loaded.error());
  }
  c.failure.reset();
  c.engine = std::move(*loaded);
  utils::log_info(kTarget, "[qm-trace][memory][611] embedding engine loaded from {}", folder.string());
  return c.engine;
}

}  // namespace

std::string_view state_name(EmbeddingState state) {
  switch (state) {
    case EmbeddingState::kReady: return "ready";
    case EmbeddingState::kDownloading: return "downloading";
    default: return "absent";
  }
}

std::string_view prefix_text(E5Prefix prefix) { return prefix == E5Prefix::kQuery ? "query: " : "passage: "; }

// Every problem with the setting, from a missing file to a value of the wrong type, quietly gives
// the default folder. The folder returned need not exist; callers test for the files themselves.
fs::path embedding_model_dir(const layout::DataDir& data_dir) {
  const fs::path fallback = data_dir / "models" / "system" / "multilingual-e5-small";
  const fs::path settings = data_dir / "user" / "settings" / "memory.json";
  if (!is_regular(settings)) return fallback;
  auto text = fsio::read_file(settings);
  if (!text) return fallback;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which is tested
  // next.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("embedding_model_dir") || !j["embedding_model_dir"].is_string()) {
    return fallback;
  }
  fs::path dir = j["embedding_model_dir"].get<std::string>();
  if (dir.empty()) return fallback;
  // A relative setting counts from the data directory, not the working directory: "models/x" means
  // <data>/models/x.
  return dir.is_absolute() ? dir : data_dir / dir;
}

// Expects `hidden` laid out by row, then position, then width, and a mask of rows * length values;
// it checks neither size, so run() does so first. Example with width 2: states (1,2), (5,6), (9,9)
// and mask 1, 1, 0 sum to (6,8), average to (3,4), and divided by the norm 5 give (0.6, 0.8).
std::vector<std::vector<float>> pool_and_normalize(std::span<const float> hidden, std::size_t rows, std::size_t length,
                                                   std::size_t width, std::span<const std::int64_t> mask) {
  std::vector<std::vector<float>> out(rows, std::vector<float>(width, 0.0f));
  for (std::size_t b = 0; b < rows; ++b) {
    std::vector<float>& v = out[b];
    float weight = 0;
    for (std::size_t s = 0; s < length; ++s) {
      const float m = static_cast<float>(mask[b * length + s]);
      // Padding is left out of both the sum and the weight, so a text's average does not shrink
      // because a longer one shares its batch.
      if (m == 0) continue;
      weight += m;
      // Start of one position's states: row 1, position 2, length 3 and width 384 give (3 + 2) *
      // 384 = 1920.
      const float* h = hidden.data() + (b * length + s) * width;
      for (std::size_t k = 0; k < width; ++k) v[k] += m * h[k];
    }
    // A row with nothing unmasked would divide zero by zero; with weight 1 it stays all zeros, and
    // the floor on the norm below keeps it so.
    if (!(weight > 0)) weight = 1;
    float norm = 0;
    for (float& x : v) {
      x /= weight;
      norm += x * x;
    }
    norm = std::max(std::sqrt(norm), 1e-12f);
    for (float& x : v) x /= norm;
  }
  return out;
}

Result<std::unique_ptr<LoadedEngine>> LoadedEngine::load(const fs::path& folder) {
  const fs::path model = folder / "model.onnx";
  const fs::path tokenizer_file = folder / "tokenizer.json";
  if (!is_regular(model) || !is_regular(tokenizer_file)) return fail("e5-small model files are not on disk yet.");
  auto tokenizer = EmbeddingTokenizer::load(tokenizer_file);
  if (!tokenizer) return fail(fmt::format("Failed to load tokenizer: {}", tokenizer.error()));
  auto session = injection_guard::OnnxSession::open(
      model, {.intra_threads = 4, .open_error = "Failed to load e5-small ONNX session"});
  if (!session) {
    const std::string& e = session.error();
    // The session may already put this text in front of its error; the test keeps it from
    // appearing twice.
    if (e.rfind("Failed to load e5-small ONNX session", 0) == 0) return fail(e);
    return fail(fmt::format("Failed to load e5-small ONNX session: {}", e));
  }
  // The constructor is private, which rules out make_unique. The engine lives behind a pointer
  // because its mutex makes it immovable.
  return std::unique_ptr<LoadedEngine>(new LoadedEngine(std::move(*tokenizer), std::move(*session)));
}

Result<std::vector<std::vector<float>>> LoadedEngine::run(const std::vector<std::string>& texts, E5Prefix prefix) {
  std::vector<std::string> inputs;
  inputs.reserve(texts.size());
  // The prefix ends in a space and is joined directly, so "cat" as a query becomes "query: cat".
  // Stored texts and searches must each use their own prefix, as E5 models are trained with them.
  for (const std::string& t : texts) inputs.push_back(std::string(prefix_text(prefix)) + t);
  const TokenBatch batch = tokenizer_.encode_batch(inputs);
  if (batch.rows == 0) return std::vector<std::vector<float>>{};
  // Each input is a single segment, so the token types are all zero, one per id.
  const std::vector<std::int64_t> types(batch.ids.size(), 0);
  const std::vector<std::int64_t> shape{static_cast<std::int64_t>(batch.rows), static_cast<std::int64_t>(batch.length)};
  const injection_guard::OnnxSession::Input tensors[3] = {
      {"input_ids", batch.ids, shape, "input_ids tensor failed"},
      {"attention_mask", batch.mask, shape, "attention_mask tensor failed"},
      {"token_type_ids", types, shape, "token_type_ids tensor failed"},
  };
  // Taken only after tokenising, so other callers can prepare their batches meanwhile. It is held
  // to the return, which includes the pooling.
  std::lock_guard lock(session_mutex_);
  auto out = session_->run(tensors, {"ONNX inference failed", "ONNX session produced no output",
                                     "Output tensor extraction failed"});
  if (!out) return fail(out.error());
  if (out->shape.size() != 3) {
    std::string dims;
    for (std::size_t i = 0; i < out->shape.size(); ++i) dims += fmt::format("{}{}", i ? ", " : "", out->shape[i]);
    return fail(fmt::format("Unexpected output shape [{}] (expected [B, S, H])", dims));
  }
  const auto width = static_cast<std::size_t>(out->shape[2]);
  // Refuses a model of another width, so vectors of unequal length never reach the callers.
  if (width != kEmbeddingDims) return fail(fmt::format("Model output width {} != pinned {} dims", width, kEmbeddingDims));
  // These checks make the unchecked indexing in pool_and_normalize valid: 2 texts padded to 7
  // tokens must give exactly 2 * 7 * 384 = 5376 values.
  if (static_cast<std::size_t>(out->shape[0]) != batch.rows || static_cast<std::size_t>(out->shape[1]) != batch.length ||
      out->values.size() != batch.rows * batch.length * width) {
    return fail(fmt::format("Output tensor extraction failed: {} values for a batch of {}×{}", out->values.size(),
                            batch.rows, batch.length));
  }
  return pool_and_normalize(out->values, batch.rows, batch.length, width, batch.mask);
}

EmbeddingStatus EmbeddingEngine::status() {
  const fs::path dir = model_dir();
  if (!dir.empty() && is_regular(dir / "model.onnx") && is_regular(dir / "tokenizer.json")) {
    return {EmbeddingState::kReady, std::nullopt};
  }
  return {EmbeddingState::kAbsent, std::nullopt};
}

// An empty path stands for a missing data directory, and callers test for it before using the
// folder.
fs::path EmbeddingEngine::model_dir() {
  auto data = layout::DataDir::find();
  return data ? embedding_model_dir(*data) : fs::path();
}

Result<std::vector<std::vector<float>>> EmbeddingEngine::embed(const std::vector<std::string>& texts, E5Prefix prefix) {
  if (texts.empty()) return std::vector<std::vector<float>>{};
  const fs::path dir = model_dir();
  if (dir.empty()) return fail(std::string(kNotProvisioned));
  // The local pointer keeps the engine alive for the whole run, even if another call reloads in
  // between.
  auto engine = instance(dir);
  if (!engine) return fail(engine.error());
  return (*engine)->run(texts, prefix);
}

void EmbeddingEngine::note_lexical_only() {
  static std::atomic<bool> said{false};
  // exchange() sets the flag and returns its old value in one step, so of several threads arriving
  // together only one writes the line.
  if (said.exchange(true)) return;
  const fs::path dir = model_dir();
  utils::log_info(kTarget,
                  "[qm-trace][memory][611] no embedding model at {} — recall runs on the lexical lane alone (set "
                  "\"embedding_model_dir\" in user/settings/memory.json to the model's folder)",
                  dir.empty() ? std::string("(no data directory)") : dir.string());
}

}  // namespace quillmere::memory
