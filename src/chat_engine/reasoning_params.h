// The reasoning keys a request carries for a provider and model, the request's output-token
// limit, and the process-wide memory of provider/model pairs that refused those keys (each pair
// is retried without them once per run of the program).
//
// Effort: "Low", "Medium", "High" (exact case) set a level, "none" in any ASCII case switches
// reasoning off, every other text means the top level; no effort leaves the keys out. Model ids
// are compared in ASCII lower case, provider ids exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillmere::chat_engine {

struct ReasoningParams {
  nlohmann::json keys = nlohmann::json::object();  // extra request keys, possibly empty
  std::uint32_t max_tokens = 0;                    // the request's output-token limit
};

ReasoningParams reasoning_request_params(std::string_view provider_id, std::string_view model,
                                         const std::optional<std::string>& effort,
                                         std::optional<std::uint64_t> output_ceiling);
// The keys that switch reasoning off and the limit 4096 (before any ceiling).
ReasoningParams reasoning_disable_params(std::string_view provider_id, std::string_view model);
std::string effort_to_openai_value(std::string_view effort);
std::uint32_t null_effort_max_tokens(std::string_view provider_id);
std::uint32_t catalog_ceiling_or(std::uint32_t fallback, std::optional<std::uint64_t> ceiling);
bool reasoning_echo_required(std::string_view provider_id, std::string_view model, bool has_tools);

// True the first time the pair is recorded; false afterwards.
bool record_reasoning_toggle_rejection(std::string_view provider_id, std::string_view model);

// Provider predicates of the dialect choice.
bool is_z_ai_dialect(std::string_view provider_id);
bool is_mistral_served_glm(std::string_view model);

}  // namespace quillmere::chat_engine
