/*
 * Works out the context figures for a local model from the data directory, the running servers and
 * the suggested-model registry. A window in force wins: registry_estimate runs only when served_in
 * finds none. The estimate fits a window to free GPU memory or to system RAM, then lets
 * fit_floor_at_mass raise it to the size of the injected prompt when memory allows.
 */
#include "model_store/ctx_info.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/data_folders.h"
#include "local_runtime/ctx_fit.h"
#include "local_runtime/pins.h"
#include "local_runtime/servers.h"
#include "model_catalog/compute_ops.h"
#include "model_catalog/local_services.h"
#include "model_store_core/host_specs/host_specs.h"
#include "model_store_core/registry/suggested.h"
#include "utils/data_dir.h"

namespace quillmere::model_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDataDir = "model_store: QuillmereData directory not found.";

// The configured window decides whether there is an answer at all; a server's report can replace
// that figure but is not asked when nothing is configured.
std::optional<std::uint64_t> served_in(const layout::DataDir& data_dir, std::string_view id) {
  auto configured = model_catalog::served_ctx_for(data_dir, id);
  if (!configured) return std::nullopt;
  if (auto reported = local_runtime::model_servers().served_ctx(id)) return reported;
  return configured;
}

std::optional<std::uint64_t> registry_estimate(const layout::DataDir& data_dir, std::string_view id,
                                               std::optional<std::uint64_t> mass) {
  const auto* row = registry::suggested_by_id(id);
  // A zero cache cost per token would make a window of any size look free, so such a row gives no
  // estimate.
  if (!row || row->kv_bytes_per_token == 0) return std::nullopt;
  const std::uint64_t kv = row->kv_bytes_per_token, size = row->size_bytes;
  const auto native = row->native_ctx();
  const std::optional<std::uint64_t> native64 = native ? std::optional<std::uint64_t>(*native) : std::nullopt;
  std::uint64_t budget = 0, fit = 0;
  if (local_runtime::active_pin_with_preference(data_dir).variant.starts_with("cuda")) {
    // With a CUDA runtime an unreadable free-memory figure ends the estimate; it does not fall
    // back to the RAM rule.
    auto free = host_specs::vram_free_bytes_now();
    if (!free) return std::nullopt;
    // Both subtractions stop at 0, because an unsigned wrap would turn a shortage into a huge
    // budget.
    const std::uint64_t after_weights = *free > size ? *free - size : 0;
    const std::uint64_t margin = host_specs::gpu_buffer_margin_bytes(*free);
    budget = after_weights > margin ? after_weights - margin : 0;
    fit = local_runtime::fitted_ctx_for_budget(budget, kv, native64).first;
  } else {
    const std::uint64_t ram = host_specs::total_ram_bytes().value_or(0);
    // With 16e9 bytes of RAM and a 4e9 byte model, 9.6e9 - 4e9 - 1.2e9 leaves 4.4e9 for the cache.
    // Unknown RAM counts as 0 and ends in a zero budget.
    const double left = static_cast<double>(ram) * 0.6 - static_cast<double>(size) - 1.2e9;
    if (left <= 0) budget = 0;
    else if (left >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
      budget = std::numeric_limits<std::uint64_t>::max();
    else budget = static_cast<std::uint64_t>(left);
    // This fit starts from RAM and size, not from budget, which here serves only the floor check
    // below.
    fit = local_runtime::fitted_default_ctx(ram, size, kv, native64).first;
  }
  return fit_floor_at_mass(fit, mass, budget, kv, native);
}

}  // namespace

nlohmann::json LocalCtxInfo::to_json() const {
  auto or_null = [](const std::optional<std::uint64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json j = nlohmann::json::object();
  j["native_ctx"] = or_null(native_ctx);
  j["fit_ctx"] = or_null(fit_ctx);
  j["injection_mass_tokens"] = or_null(injection_mass_tokens);
  return j;
}

std::uint64_t fit_floor_at_mass(std::uint64_t fit, std::optional<std::uint64_t> mass, std::uint64_t budget,
                                std::uint64_t kv, std::optional<std::uint32_t> native_ctx) {
  if (!mass) return fit;
  const std::uint64_t m = *mass;
  if (native_ctx && *native_ctx < m) return fit;
  std::uint64_t need;
  // With m = 3000 and kv = 1000000 the need is 3e9: a 4.4e9 budget lifts a fit of 2048 to 3000,
  // while a 2e9 budget keeps 2048.
  if (__builtin_mul_overflow(m, kv, &need)) need = std::numeric_limits<std::uint64_t>::max();
  if (budget < need) return fit;
  return fit < m ? m : fit;
}

Result<std::optional<std::uint64_t>> local_served_context(std::string_view id) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kNoDataDir));
  return served_in(*data, id);
}

Result<LocalCtxInfo> model_store_local_ctx_info(std::string_view id) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(kNoDataDir));
  LocalCtxInfo info;
  if (const auto* row = registry::suggested_by_id(id))
    if (auto native = row->native_ctx()) info.native_ctx = *native;
  // Loaded before the estimate, which takes the mass as its floor.
  if (auto mass = model_catalog::load_injection_mass(*data)) info.injection_mass_tokens = mass->tokens;
  info.fit_ctx = served_in(*data, id);
  if (!info.fit_ctx) info.fit_ctx = registry_estimate(*data, id, info.injection_mass_tokens);
  return info;
}

}  // namespace quillmere::model_store
