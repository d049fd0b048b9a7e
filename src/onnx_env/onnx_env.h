// The process's one ONNX Runtime environment, in which every inference session of the program is
// built (the injection classifier, memory's embeddings, the speech engines): the runtime admits
// one environment per process, so nothing else creates one.
//
// The library is loaded at run time (the program starts and runs without it): where the install
// script put it at build time, then by the loader's own search. The environment, named
// "quillmere-onnx" with the runtime's default settings, is made on the first call and kept until
// the process exits. When the library or the environment cannot be had the call says why in
// words and keeps nothing, so a later call tries again; nothing ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "utils/result.h"

struct OrtApi;
struct OrtEnv;

namespace quillmere::onnx_env {

inline constexpr const char* kEnvironmentName = "quillmere-onnx";

struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
};

// The loaded API and the one environment; callers that arrive together while none exists wait
// for one of them to make it. Errors: "ONNX Runtime library not found: {tried}", "ONNX Runtime
// library has no OrtGetApiBase", "ONNX Runtime {version} does not offer API version {n}",
// "ONNX Runtime environment failed: {runtime's}".
Result<Runtime> shared();

// The same, loading the library from the first of `libraries` that opens (tests name a missing
// one to see a failure leave nothing behind).
Result<Runtime> shared_from(std::span<const char* const> libraries);

// A dense row-major tensor of 32-bit floats; the product of `shape` is the length of `data`.
// get and set address three-dimensional tensors (dimension 0 the batch).
struct F32Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> data;

  static F32Tensor zeros(std::size_t a, std::size_t b, std::size_t c);
  float get(std::size_t i, std::size_t j, std::size_t k) const { return data[index(i, j, k)]; }
  void set(std::size_t i, std::size_t j, std::size_t k, float value) { data[index(i, j, k)] = value; }

 private:
  std::size_t index(std::size_t i, std::size_t j, std::size_t k) const {
    return (i * static_cast<std::size_t>(shape[1]) + j) * static_cast<std::size_t>(shape[2]) + k;
  }
};

// Shape [n, 1, max_len]: position (b, 0, t) is 1 where t < min(lengths[b], max_len), else 0.
F32Tensor length_to_mask(std::span<const std::size_t> lengths, std::size_t max_len);

}  // namespace quillmere::onnx_env
