// What this machine offers a local model (RAM, free disk, GPU memory and compute capability) and
// the verdict on each suggested model: recommended (with its lane and headroom), merely possible
// ("ok"), or warned against (with the reason). The probes are also what the local runtime uses
// to fit a served context to the host.
//
// Every probe measures afresh and degrades instead of failing: unknown RAM or disk count as 0,
// a missing GPU library as no GPU memory, a missing or failing nvidia-smi as no compute
// capability. The GPU library is opened at run time, so the program runs without it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "model_store_core/registry/suggested.h"

namespace quillmere::model_store::host_specs {

using ComputeCap = std::pair<std::uint32_t, std::uint32_t>;  // (major, minor)

struct HostSpecs {
  std::uint32_t ram_gb = 0;
  std::uint64_t disk_free_gb = 0;
  std::optional<std::uint64_t> vram_free_bytes;
  std::optional<std::uint32_t> vram_total_gb;
  std::optional<ComputeCap> compute_cap;
};

struct VramSight {
  std::optional<std::uint32_t> total_gb;     // present only when not 0
  std::optional<std::uint64_t> free_bytes;   // present only when not 0
};

// bytes / 2^30, rounded down.
std::uint64_t gib(std::uint64_t bytes);

// Probes.
std::optional<std::uint64_t> total_ram_bytes();
std::optional<std::uint32_t> total_ram_gb();
// The MemTotal of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> mem_total_from_meminfo(std::string_view text);
std::optional<std::uint64_t> disk_free_gb(const std::filesystem::path& path);
VramSight vram_sight();
// The free bytes when known, else total_gb × 2^30 × 9 / 10 (logged as a warning), else none.
std::optional<std::uint64_t> vram_free_with_fallback(const VramSight& sight);
std::optional<std::uint64_t> vram_free_bytes_now();
// GPU 0's compute capability from `nvidia-smi --query-gpu=compute_cap --format=csv,noheader -i 0`.
std::optional<ComputeCap> compute_cap();
inline std::optional<ComputeCap> compute_cap_now() { return compute_cap(); }
// The first line of nvidia-smi's answer read as "<major>.<minor>".
std::optional<ComputeCap> parse_compute_cap(std::string_view output);
HostSpecs detect();

// Judgement.
struct Verdict {
  enum class Kind { Ok, Recommended, Warn };
  Kind kind = Kind::Ok;
  std::string_view lane;     // Recommended: "gpu" or "cpu"
  std::uint32_t headroom_gb = 0;  // Recommended
  std::string_view reason;   // Warn: "ram", "vram" or "disk"

  static Verdict ok() { return {}; }
  static Verdict recommended(std::string_view lane, std::uint32_t headroom) { return {Kind::Recommended, lane, headroom, {}}; }
  static Verdict warn(std::string_view reason) { return {Kind::Warn, {}, 0, reason}; }
  bool operator==(const Verdict&) const = default;
};

// The larger of 512 MiB and a tenth of the free GPU memory.
std::uint64_t gpu_buffer_margin_bytes(std::uint64_t free_vram_bytes);
// A compute capability below 6.
bool gpu_is_legacy(const std::optional<ComputeCap>& cap);
// The headroom left on the GPU with the largest context of the ladder that fits (at least 8192
// tokens), none when the model does not fit there.
std::optional<std::uint64_t> gpu_lane_fit(std::uint64_t free_vram_bytes, std::uint64_t size_bytes,
                                          std::uint64_t kv_bytes_per_token, std::optional<std::uint32_t> native_ctx);
std::optional<std::pair<std::string_view, std::uint32_t>> fit_with_headroom(const HostSpecs& machine,
                                                                            const registry::SuggestedModel& row,
                                                                            std::uint64_t size_bytes,
                                                                            std::uint64_t kv_bytes_per_token,
                                                                            std::optional<std::uint32_t> native_ctx,
                                                                            bool realtime);
Verdict check(const HostSpecs& machine, const registry::SuggestedModel& row);
bool dominated_by_a_stronger_sibling(const registry::SuggestedModel& row, const HostSpecs& machine);
Verdict full_verdict(const registry::SuggestedModel& row, const HostSpecs& machine);
std::optional<std::string_view> gpu_rejection_note(const HostSpecs& machine, std::uint64_t size_bytes,
                                                   std::uint64_t kv_bytes_per_token,
                                                   std::optional<std::uint32_t> native_ctx);

// {model_id, verdict, reason, lane, headroom_gb, min_ram_gb, min_disk_gb, min_vram_gb}, every key
// always present (null when absent).
nlohmann::json answer_for(const registry::SuggestedModel& row, const HostSpecs& machine);

// The commands: one model on a fresh measurement ("model_store: unknown suggested model '{id}'"
// for another id), and every row in registry order on one measurement.
Result<nlohmann::json> model_store_host_verdict(std::string_view model_id);
nlohmann::json model_store_host_verdicts();

}  // namespace quillmere::model_store::host_specs
