// The Venice model list: one GET of /api/v1/models?type=<word> with the user's key for each of
// nine model types, each model taken at its first listing. A list that fails costs only its own
// models: the answer is then partial; when every list fails there is no answer.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "codec/record.h"
#include "codec/value.h"

namespace quillmere::catalog_sync::venice {

inline constexpr std::string_view kDefaultApiHost = "https://api.venice.ai";
inline constexpr std::array<std::string_view, 9> kTypeWords = {"image", "inpaint", "tts",       "text",   "asr",
                                                               "video", "music",   "embedding", "upscale"};

struct VenicePrice {
  std::optional<double> usd;
};
struct VenicePricing {
  std::optional<VenicePrice> input, output, cache_input;
};
struct VeniceCapabilities {
  std::optional<bool> supports_vision, supports_audio_input, supports_video_input, supports_reasoning,
      supports_function_calling, supports_web_search, supports_response_schema, optimized_for_code, supports_e2ee;
};
struct VeniceModelSpec {
  std::optional<std::string> name, description, privacy;
  std::optional<VenicePricing> pricing;
  std::optional<std::uint64_t> available_context_tokens, max_completion_tokens;
  std::optional<VeniceCapabilities> capabilities;
  std::optional<bool> uncensored;
  std::optional<std::vector<std::string>> traits;
  codec::Value other_keys = codec::Value::object();  // every key not declared above
};
struct VeniceModel {
  std::string id;
  std::optional<std::string> type, name, description;
  std::optional<VeniceModelSpec> model_spec;
};
struct VeniceModelsResponse {
  std::vector<VeniceModel> data;
};

// Nothing for a type the catalogue has no category for.
std::optional<std::string> venice_category(const std::optional<std::string>& type, std::string_view model_id,
                                           const VeniceCapabilities* caps);
struct TtsDefaults {
  bool temperature = false, top_p = false, prompt = false;
};
TtsDefaults venice_tts_hardcoded_caps(std::string_view model_id);
// Nothing for a model that yields no row.
std::optional<CatalogModel> convert_venice_model(VeniceModel model);
// A list's body read as models, each one's model details with their undeclared keys gathered into its other_keys.
Result<VeniceModelsResponse> read_models(std::string_view body);

// Errors: "Venice API key not configured", "Venice fetch: every model list failed (...)".
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::venice

namespace quillmere::codec {

template <>
struct RecordTraits<catalog_sync::venice::VenicePrice> {
  using M = catalog_sync::venice::VenicePrice;
  static constexpr std::string_view name = "VenicePrice";
  static constexpr auto fields = std::tuple{field("usd", &M::usd).optional()};
};

template <>
struct RecordTraits<catalog_sync::venice::VenicePricing> {
  using M = catalog_sync::venice::VenicePricing;
  static constexpr std::string_view name = "VenicePricing";
  static constexpr auto fields = std::tuple{field("input", &M::input).optional(),
                                            field("output", &M::output).optional(),
                                            field("cache_input", &M::cache_input).optional()};
};

template <>
struct RecordTraits<catalog_sync::venice::VeniceCapabilities> {
  using M = catalog_sync::venice::VeniceCapabilities;
  static constexpr std::string_view name = "VeniceCapabilities";
  static constexpr auto fields = std::tuple{
      field("supports_vision", &M::supports_vision).optional(),
      field("supports_audio_input", &M::supports_audio_input).optional(),
      field("supports_video_input", &M::supports_video_input).optional(),
      field("supports_reasoning", &M::supports_reasoning).optional(),
      field("supports_function_calling", &M::supports_function_calling).optional(),
      field("supports_web_search", &M::supports_web_search).optional(),
      field("supports_response_schema", &M::supports_response_schema).optional(),
      field("optimized_for_code", &M::optimized_for_code).optional(),
      field("supportsE2EE", &M::supports_e2ee).optional(),
  };
};

template <>
struct RecordTraits<catalog_sync::venice::VeniceModelSpec> {
  using M = catalog_sync::venice::VeniceModelSpec;
  static constexpr std::string_view name = "VeniceModelSpec";
  static constexpr auto fields = std::tuple{
      field("name", &M::name).optional(),
      field("description", &M::description).optional(),
      field("privacy", &M::privacy).optional(),
      field("pricing", &M::pricing).optional(),
      field("available_context_tokens", &M::available_context_tokens).optional(),
      field("max_completion_tokens", &M::max_completion_tokens).optional(),
      field("capabilities", &M::capabilities).optional(),
      field("uncensored", &M::uncensored).optional(),
      field("traits", &M::traits).optional(),
  };
};

template <>
struct RecordTraits<catalog_sync::venice::VeniceModel> {
  using M = catalog_sync::venice::VeniceModel;
  static constexpr std::string_view name = "VeniceModel";
  static constexpr auto fields = std::tuple{
      field("id", &M::id),
      field("type", &M::type).optional(),
      field("name", &M::name).optional(),
      field("description", &M::description).optional(),
      field("model_spec", &M::model_spec).optional(),
  };
};

template <>
struct RecordTraits<catalog_sync::venice::VeniceModelsResponse> {
  using M = catalog_sync::venice::VeniceModelsResponse;
  static constexpr std::string_view name = "VeniceModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data)};
};

}  // namespace quillmere::codec
