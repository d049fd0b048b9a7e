// Model sessions on the process's one ONNX Runtime environment (onnx_env.h): the program starts
// and runs without the library, and only the features that need it (the injection classifier,
// memory's embeddings) are then unavailable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "onnx_env/session.h"
#include "utils/result.h"

struct OrtApi;
struct OrtEnv;

namespace quillmere::injection_guard {

// The loaded library's API and the process's one environment.
struct OnnxRuntime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
};

// The shared environment (onnx_env::shared): made on the first call that succeeds; a failure
// keeps nothing, so a later call tries again. Never unloads.
Result<OnnxRuntime> onnx_runtime();

// One model session: float outputs out of named int64 inputs. The classifier runs one window of
// "input_ids" and "attention_mask" of shape [1, n]; the memory's embedding model runs a batch.
class OnnxSession {
 public:
  struct Settings {
    int intra_threads = 2;
    std::string open_error = "classifier ONNX session failed";  // the text before ": {runtime's}"
  };
  // Graph optimisation level 3, two intra-op threads. Errors carry the runtime's own text:
  // "ORT session builder failed: {}", "ORT optimization level failed: {}",
  // "ORT intra threads failed: {}", "classifier ONNX session failed: {}".
  static Result<std::unique_ptr<OnnxSession>> open(const std::filesystem::path& model);
  static Result<std::unique_ptr<OnnxSession>> open(const std::filesystem::path& model, const Settings& settings);
  OnnxSession(const OnnxSession&) = delete;
  OnnxSession& operator=(const OnnxSession&) = delete;

  struct Output {
    std::vector<float> values;
    std::vector<std::int64_t> shape;
  };
  // Runs one window. Errors: "input_ids tensor failed: {}", "attention_mask tensor failed: {}",
  // "classifier inference failed: {}", "classifier model produced no output",
  // "classifier output extraction failed: {}".
  Result<Output> run(std::vector<std::int64_t> ids, std::vector<std::int64_t> mask);

  // One int64 input tensor; `error` is the text before ": {runtime's}" when it cannot be built.
  struct Input {
    const char* name;
    std::span<const std::int64_t> values;
    std::vector<std::int64_t> shape;
    std::string_view error;
  };
  struct RunErrors {
    std::string_view inference;   // "{inference}: {runtime's}"
    std::string_view no_output;   // the whole text
    std::string_view extraction;  // "{extraction}: {runtime's}"
  };
  // Runs the inputs and gives the session's first output as 32-bit floats.
  Result<Output> run(std::span<const Input> inputs, const RunErrors& errors);

 private:
  explicit OnnxSession(onnx_env::Session session) : session_(std::move(session)) {}
  onnx_env::Session session_;
};

}  // namespace quillmere::injection_guard
