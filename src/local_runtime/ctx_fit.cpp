/*
 * Turns a model's file size, its cache cost per token and the host's memory figures into one
 * context size. Each lane works out its own byte budget, and both end in the same walk down the
 * powers of two. A zero budget or cache cost gives the floor with fitted false, not an error.
 * Reading the size back from a server's /slots answer is a separate step.
 */
#include "local_runtime/ctx_fit.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "local_runtime/gguf/gguf.h"

namespace quillmere::local_runtime {

namespace {

constexpr std::uint64_t kLadderTop = 1048576;
constexpr std::uint64_t kLadderBottom = 4096;
constexpr std::uint64_t kGpuMarginFloor = 536870912;  // 512 MiB

// An overflowing product becomes the largest value, so a huge rung is not wrapped to a small
// number that would seem to fit.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

}  // namespace

std::pair<std::uint64_t, bool> fitted_ctx_for_budget(std::uint64_t budget, std::uint64_t kv,
                                                     std::optional<std::uint64_t> native_ctx) {
  if (budget == 0 || kv == 0) return {kCtxFloor, false};
  const std::uint64_t cap = native_ctx.value_or(kLadderTop);
  if (cap < kCtxFloor) return {cap, false};
  for (std::uint64_t rung = kLadderTop; rung >= kLadderBottom; rung /= 2) {
    if (rung > cap) continue;
    if (saturating_mul(rung, kv) > budget) continue;
    // With 100000 bytes per token and a budget of 500000000, only the 4096 rung fits (409600000),
    // so 8192 is returned with fitted false.
    return rung >= kCtxFloor ? std::pair{rung, true} : std::pair{kCtxFloor, false};
  }
  return {kCtxFloor, false};
}

std::pair<std::uint64_t, bool> fitted_default_ctx(std::uint64_t ram, std::uint64_t weights, std::uint64_t kv,
                                                  std::optional<std::uint64_t> native_ctx) {
  if (ram == 0 || kv == 0) return {kCtxFloor, false};
  // Floating point lets a model larger than the RAM share go negative and clamp to 0, where
  // unsigned arithmetic would wrap. 16e9 of RAM and 5e9 of weights leave 3.4e9.
  double budget = std::max(kCpuRamShare * static_cast<double>(ram) - static_cast<double>(weights) - kCpuReserveBytes, 0.0);
  // Converting a double of 2^64 or more to this type is undefined, so such a budget is capped
  // first.
  std::uint64_t bytes = budget >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(budget);
  return fitted_ctx_for_budget(bytes, kv, native_ctx);
}

std::uint64_t gpu_lane_ctx_budget(std::uint64_t free, std::uint64_t weights) {
  const std::uint64_t after_weights = free > weights ? free - weights : 0;
  // The tenth exceeds the 512 MiB floor once more than 5 GiB is free.
  const std::uint64_t margin = std::max(free / 10, kGpuMarginFloor);
  return after_weights > margin ? after_weights - margin : 0;
}

std::optional<std::uint64_t> ModelFitFacts::native_cap() const {
  if (context_window && trained_ctx) return std::min(*context_window, *trained_ctx);
  return context_window ? context_window : trained_ctx;
}

ModelFitFacts fit_facts_of(const std::filesystem::path& weights, std::optional<std::uint64_t> context_window) {
  ModelFitFacts facts;
  facts.context_window = context_window;
  std::error_code ec;
  auto size = std::filesystem::file_size(weights, ec);
  auto geometry = gguf::read_geometry(weights);
  // Either failure leaves both sizes at zero, so the fit answers with the floor; the store's
  // window is kept.
  if (ec || !geometry) return facts;
  facts.weights_bytes = size;
  facts.kv_bytes_per_token = geometry->kv_bytes_per_token();
  facts.trained_ctx = geometry->context_length;
  return facts;
}

std::string_view CtxFit::lane_label() const { return gpu_lane ? "gpu (free VRAM budget)" : "cpu (host RAM budget)"; }

CtxFit fit_served_ctx(const ModelFitFacts& facts, const HostMemory& host, bool cuda_server) {
  // A known figure of 0 still takes this lane and gets the floor.
  if (cuda_server && host.free_vram_bytes) {
    auto [ctx, fitted] = fitted_ctx_for_budget(gpu_lane_ctx_budget(*host.free_vram_bytes, facts.weights_bytes),
                                               facts.kv_bytes_per_token, facts.native_cap());
    return {ctx, fitted, true};
  }
  auto [ctx, fitted] = fitted_default_ctx(host.total_ram_bytes.value_or(0), facts.weights_bytes,
                                          facts.kv_bytes_per_token, facts.native_cap());
  return {ctx, fitted, false};
}

std::optional<std::uint64_t> served_ctx_from_slots(std::string_view slots_json) {
  // Parsing without exceptions turns malformed text into a non-array value, which gives none.
  auto j = nlohmann::json::parse(slots_json, nullptr, false);
  if (!j.is_array()) return std::nullopt;
  std::optional<std::uint64_t> smallest;
  for (const auto& slot : j) {
    if (!slot.is_object()) continue;
    auto it = slot.find("n_ctx");
    if (it == slot.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() == 0) continue;
    auto n = it->get<std::uint64_t>();
    smallest = smallest ? std::min(*smallest, n) : n;
  }
  return smallest;
}

}  // namespace quillmere::local_runtime
