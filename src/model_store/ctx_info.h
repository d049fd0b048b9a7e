// How large a context window a local model gets on this machine, for its settings: the window
// the runtime serves an installed chat model with, and three figures at once (the model's native
// window from the suggested-model registry, the window fitted to this host, estimated from the
// registry for a model not installed yet, and the measured size of the injected system prompt).
//
// A model whose server runs answers with the window that server reports it serves: the server
// clamps a larger request to the model's trained context, so that is the figure the user gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::model_store {

struct LocalCtxInfo {
  std::optional<std::uint64_t> native_ctx;
  std::optional<std::uint64_t> fit_ctx;
  std::optional<std::uint64_t> injection_mass_tokens;
  nlohmann::json to_json() const;  // every key, null when absent
};

// The mass m instead of `fit` when m is given, fits the native window (or there is none), its
// cache (m x kv, saturating) fits the budget, and fit < m; else `fit`.
std::uint64_t fit_floor_at_mass(std::uint64_t fit, std::optional<std::uint64_t> mass, std::uint64_t budget,
                                std::uint64_t kv_bytes_per_token, std::optional<std::uint32_t> native_ctx);

// Errors (both): "model_store: QuillmereData directory not found.".
Result<std::optional<std::uint64_t>> local_served_context(std::string_view id);
Result<LocalCtxInfo> model_store_local_ctx_info(std::string_view id);

}  // namespace quillmere::model_store
