// A session of one graph in the shared environment, with the options every speech stack sets
// (graph optimisation level 3, the intra-op thread count), run with named float or 64-bit integer
// inputs; the named outputs of a run are read back as float tensors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "onnx_env/onnx_env.h"
#include "utils/result.h"

struct OrtSession;
struct OrtValue;

namespace quillmere::onnx_env {

// The processors this process may run on, or 4 when that cannot be told.
int available_processors();

enum class ElementType { kFloat, kInt64, kInt32 };

// A dense row-major tensor of signed 32-bit integers, as an output is read back.
struct I32Tensor {
  std::vector<std::int64_t> shape;
  std::vector<std::int32_t> data;
};

// A model input by name, borrowing its data for the run.
struct TensorInput {
  const char* name;
  std::span<const std::int64_t> shape;
  const void* data;
  std::size_t bytes;
  ElementType type;

  static TensorInput floats(const char* name, const F32Tensor& t) {
    return {name, t.shape, t.data.data(), t.data.size() * sizeof(float), ElementType::kFloat};
  }
  static TensorInput floats(const char* name, std::span<const std::int64_t> shape, std::span<const float> values) {
    return {name, shape, values.data(), values.size() * sizeof(float), ElementType::kFloat};
  }
  static TensorInput int64s(const char* name, std::span<const std::int64_t> shape, std::span<const std::int64_t> values) {
    return {name, shape, values.data(), values.size() * sizeof(std::int64_t), ElementType::kInt64};
  }
  static TensorInput int32s(const char* name, std::span<const std::int64_t> shape, std::span<const std::int32_t> values) {
    return {name, shape, values.data(), values.size() * sizeof(std::int32_t), ElementType::kInt32};
  }
};

// The outputs of one run, by name.
class RunOutputs {
 public:
  RunOutputs() = default;
  RunOutputs(RunOutputs&&) noexcept;
  RunOutputs& operator=(RunOutputs&&) noexcept;
  ~RunOutputs();

  bool has(std::string_view name) const;
  // The named output as a float tensor (shape and data copied). Error: the runtime's words, or
  // "the output is not a 32-bit float tensor"; has() tells a missing output apart.
  Result<F32Tensor> f32(std::string_view name) const;
  // The same for a signed 32-bit integer output ("the output is not a 32-bit integer tensor").
  Result<I32Tensor> i32(std::string_view name) const;

 private:
  friend class Session;
  std::vector<std::string> names_;
  std::vector<OrtValue*> values_;
};

class Session {
 public:
  struct Options {
    int intra_threads = 0;  // 0: available_processors()
  };
  // Errors: "ORT session builder failed: {e}", "ORT optimization level failed: {e}",
  // "ORT intra threads failed: {e}", and "{load_error}: {e}" when the model does not load.
  static Result<Session> open(const std::filesystem::path& model, const Options& options, std::string_view load_error);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Runs the graph for every output, or only for the outputs named in `only`. Errors: "{input's
  // error prefix}: {e}" when an input tensor cannot be made (prefix from input_errors, by
  // position), "{run_error}: {e}" when the run fails.
  Result<RunOutputs> run(std::span<const TensorInput> inputs, std::span<const std::string> input_errors,
                         std::string_view run_error, std::span<const std::string> only = {}) const;

  const std::vector<std::string>& output_names() const { return outputs_; }

 private:
  Session(Runtime rt, OrtSession* session, std::vector<std::string> outputs)
      : rt_(rt), session_(session), outputs_(std::move(outputs)) {}
  Runtime rt_;
  OrtSession* session_ = nullptr;
  std::vector<std::string> outputs_;
};

}  // namespace quillmere::onnx_env
