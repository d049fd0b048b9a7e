// Choosing the context size a local chat model is served with: the largest power of two from
// 4096 to 1048576 tokens whose attention cache fits the memory budget of the lane the server runs
// on, never above what the model supports, and never below the floor of 8192 unless the model
// itself supports less.
//
// What the model supports is the smaller of the window its store parameters name and the context
// its GGUF was trained for: the server clamps a larger --ctx-size to the trained context anyway,
// so asking for more would only make the figure shown differ from the one served. After a start
// the size the server reports in /slots is the one to store and show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace quillmere::local_runtime {

inline constexpr std::uint64_t kCtxFloor = 8192;
inline constexpr double kCpuRamShare = 0.6;
inline constexpr double kCpuReserveBytes = 1.2e9;

// (size, fitted): fitted is true only when a rung of at least 8192 tokens fits the budget. A zero
// budget or cache size gives the floor; a cap below the floor is served as it stands.
std::pair<std::uint64_t, bool> fitted_ctx_for_budget(std::uint64_t budget, std::uint64_t kv_bytes_per_token,
                                                     std::optional<std::uint64_t> native_ctx);

// The CPU lane: 60 % of the host's RAM, less the weights and a 1.2 GB reserve.
std::pair<std::uint64_t, bool> fitted_default_ctx(std::uint64_t ram_bytes, std::uint64_t weights_bytes,
                                                  std::uint64_t kv_bytes_per_token, std::optional<std::uint64_t> native_ctx);

// The GPU lane's budget: free GPU memory less the weights, less max(free / 10, 512 MiB).
std::uint64_t gpu_lane_ctx_budget(std::uint64_t free_vram_bytes, std::uint64_t weights_bytes);

// What the fit knows of one model. Zero weights or cache size: unknown (the floor answers).
struct ModelFitFacts {
  std::uint64_t weights_bytes = 0;
  std::uint64_t kv_bytes_per_token = 0;
  std::optional<std::uint64_t> context_window;  // the store parameters' native window
  std::optional<std::uint64_t> trained_ctx;     // the GGUF's own trained context
  // The cap of the fit: the smaller of the two that are known.
  std::optional<std::uint64_t> native_cap() const;
};

// Facts of a weights file: its size and the cache geometry and trained context of its metadata
// (zeros and none when it cannot be read).
ModelFitFacts fit_facts_of(const std::filesystem::path& weights, std::optional<std::uint64_t> context_window);

struct HostMemory {
  std::optional<std::uint64_t> total_ram_bytes;
  std::optional<std::uint64_t> free_vram_bytes;  // read only for a CUDA server
};

struct CtxFit {
  std::uint64_t ctx = kCtxFloor;
  bool fitted = false;
  bool gpu_lane = false;
  // "gpu (free VRAM budget)" or "cpu (host RAM budget)".
  std::string_view lane_label() const;
};

// The GPU lane when the server is a CUDA build and the free GPU memory is known, else the CPU lane.
CtxFit fit_served_ctx(const ModelFitFacts& facts, const HostMemory& host, bool cuda_server);

// The context the server reports it serves: the smallest n_ctx of the slots in a /slots answer;
// none when the answer holds no slot with a positive n_ctx.
std::optional<std::uint64_t> served_ctx_from_slots(std::string_view slots_json);

}  // namespace quillmere::local_runtime
