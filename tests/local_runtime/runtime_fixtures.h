// Shared pieces of the local runtime's tests: a pin of the test's own that the table holds while
// the object lives, a GPU state whose probe answers a fixed line and counts its runs, and bytes
// for archives and downloads with their digest.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "crypto/digest.h"

#include "local_runtime/gpu/gpu.h"
#include "local_runtime/pins.h"

namespace quillmere::testing {

inline std::string sha_hex(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

// `n` bytes that no compressor shrinks, the same for the same seed.
inline std::string noise(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class ScopedPin {
 public:
  ScopedPin(local_runtime::PinId id, local_runtime::RuntimePin pin) : id_(id) { local_runtime::pin_table().set(id, std::move(pin)); }
  ~ScopedPin() { local_runtime::pin_table().reset(id_); }
  ScopedPin(const ScopedPin&) = delete;
  ScopedPin& operator=(const ScopedPin&) = delete;

 private:
  local_runtime::PinId id_;
};

// A GPU whose driver query answers `line` (none: no driver), counting its runs.
struct CountedGpu {
  explicit CountedGpu(std::optional<std::string> line)
      : runs(std::make_shared<std::atomic<int>>(0)),
        state([runs = runs, line] { ++*runs; return line; }) {}
  std::shared_ptr<std::atomic<int>> runs;
  local_runtime::gpu::GpuState state;
};

inline constexpr const char* kGoodGpuLine = "NVIDIA L4, 23034 MiB, 8.9";

}  // namespace quillmere::testing
