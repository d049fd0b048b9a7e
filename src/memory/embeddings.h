// The local embedding engine: short texts to 384-dimensional unit vectors, by a multilingual E5
// small sentence-embedding model run in ONNX Runtime with the model's own tokenizer file.
//
// The model is not shipped: its folder (model.onnx and tokenizer.json) is the setting
// "embedding_model_dir" of <data>/user/settings/memory.json, else
// <data>/models/system/multilingual-e5-small. While the files are not there, the status is
// absent, embedding fails with "the e5 model is not provisioned yet." and every caller works
// without vectors (recall runs on its lexical lanes; that is logged once per process).
//
// One engine per process, loaded on the first embedding and kept; a changed folder or changed
// files load again. A load that failed is not retried until the files change. Inference runs are
// serialised by the session's mutex; tokenisation runs beside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "base/result.h"
#include "injection_guard/onnx_runtime.h"
#include "memory/tokenizer.h"

namespace quillmere::memory {

enum class EmbeddingState { kAbsent, kDownloading, kReady };
struct EmbeddingStatus {
  EmbeddingState state = EmbeddingState::kAbsent;
  std::optional<std::uint8_t> progress;  // while downloading
};
// "absent", "downloading", "ready".
std::string_view state_name(EmbeddingState state);

enum class E5Prefix { kQuery, kPassage };
// "query: " for searches, "passage: " for stored texts.
std::string_view prefix_text(E5Prefix prefix);

// The model folder the data directory's setting names (see above).
std::filesystem::path embedding_model_dir(const layout::DataDir& data_dir);

// Mean of each row's hidden states over its masked positions (a row without any gives zeros),
// then divided by the larger of its Euclidean norm and 1e-12.
std::vector<std::vector<float>> pool_and_normalize(std::span<const float> hidden, std::size_t rows, std::size_t length,
                                                   std::size_t width, std::span<const std::int64_t> mask);

class LoadedEngine {
 public:
  // "e5-small model files are not on disk yet.", "Failed to load tokenizer: {}",
  // "Failed to load e5-small ONNX session: {}".
  static Result<std::unique_ptr<LoadedEngine>> load(const std::filesystem::path& folder);
  // One vector per text, in order, as one batch padded to its longest text.
  Result<std::vector<std::vector<float>>> run(const std::vector<std::string>& texts, E5Prefix prefix);

 private:
  LoadedEngine(EmbeddingTokenizer tokenizer, std::unique_ptr<injection_guard::OnnxSession> session)
      : tokenizer_(std::move(tokenizer)), session_(std::move(session)) {}
  EmbeddingTokenizer tokenizer_;
  std::mutex session_mutex_;
  std::unique_ptr<injection_guard::OnnxSession> session_;
};

class EmbeddingEngine {
 public:
  // Ready when the model folder holds both files, else absent. Touches no session.
  static EmbeddingStatus status();
  // The folder the engine reads its model from (for the status shown to the user).
  static std::filesystem::path model_dir();
  // One vector per text; an empty list gives an empty list without loading anything.
  static Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts, E5Prefix prefix);
  // Says once per process that recall runs on its lexical lanes, the model being absent.
  static void note_lexical_only();
};

}  // namespace quillmere::memory
