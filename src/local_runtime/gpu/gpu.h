// Is there a usable NVIDIA GPU, and which build of the model server runs: "cpu" or "cuda".
//
// The answer comes from one run of the driver's `nvidia-smi` per process (found on PATH, given two
// seconds), cached, and turned into a variant text. QUILLMERE_GPU_VARIANT set to exactly "cpu" or
// "cuda" forces the variant. Nothing here fails: every problem gives the absent GPU, which
// resolves to "cpu". The first probe may block for about two seconds, so callers run it off the
// UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillmere::local_runtime::gpu {

struct GpuInfo {
  std::string name;
  std::uint64_t vram_mb = 0;
  std::pair<std::uint8_t, std::uint8_t> compute_cap{0, 0};  // major, minor
  bool present = false;  // true only for a probe that parsed

  static GpuInfo absent() { return GpuInfo{}; }
  friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};

// The form the page is given: compute_cap as "major.minor" ("0.0" for the absent GPU).
struct GpuInfoWire {
  bool present = false;
  std::string name;
  std::uint64_t vram_mb = 0;
  std::string compute_cap;

  static GpuInfoWire from(const GpuInfo& gpu);
  nlohmann::ordered_json to_json() const;  // keys in declaration order
};

inline constexpr std::string_view kCpu = "cpu";
inline constexpr std::string_view kCuda = "cuda";

// Runs `nvidia-smi --query-gpu name,memory.total,compute_cap --format csv,noheader`; its output
// when it exits with success within `deadline` and printed something, else none (a program that
// overruns is killed with its process group).
std::optional<std::string> query_nvidia_smi(std::chrono::milliseconds deadline = std::chrono::milliseconds(2000));

// The first GPU of the query's output; none when its line does not parse.
std::optional<GpuInfo> parse_query_output(std::string_view text);

// "cpu" or "cuda" from QUILLMERE_GPU_VARIANT, exactly (case counts, nothing trimmed).
std::optional<std::string_view> env_override();

// "cuda" for a present GPU with at least 2048 MiB and compute capability 5.0 or more.
std::string_view resolve_variant(const GpuInfo& gpu);

// Under the user's stored compute choice ("auto", "prefer-cpu", "prefer-gpu", "cpu", "gpu"):
// "prefer-cpu" and "cpu" give "cpu" without a look at the GPU; any other choice takes "cuda" when
// the GPU allows it and otherwise warns that the CPU answers.
std::string_view resolve_variant_with_preference(const GpuInfo& gpu, std::optional<std::string_view> choice);

// The probe and the variant, each decided once by its first caller; concurrent first callers
// wait for that one. The process has one (process_gpu()); tests make their own with a prober.
class GpuState {
 public:
  explicit GpuState(std::function<std::optional<std::string>()> query = [] { return query_nvidia_smi(); });

  GpuInfo probe();
  // The override when set (the GPU then is not probed), else resolve_variant(probe()); logged once.
  std::string_view active_variant();

 private:
  std::function<std::optional<std::string>()> query_;
  std::once_flag probe_once_;
  std::once_flag variant_once_;
  GpuInfo probe_;
  std::string_view variant_;
};

GpuState& process_gpu();
inline GpuInfo probe() { return process_gpu().probe(); }
inline std::string_view active_variant() { return process_gpu().active_variant(); }

}  // namespace quillmere::local_runtime::gpu
