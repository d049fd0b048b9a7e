// The TensorX model list: GET /v1/models (which models exist) and GET /v1/model/info (each
// model's mode, limits, per-token prices and flags), both with the user's key and at most 30 s
// each. Chat rows draw on the information list; audio rows get fixed descriptions and prices;
// embedding models are left out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "codec/record.h"

namespace quillmere::catalog_sync::tensorx {

inline constexpr std::string_view kDefaultApiHost = "https://api.tensorx.ai";
inline constexpr std::chrono::seconds kTensorXRequestLimit{30};

struct TensorXModel {
  std::string id;
};
struct TensorXModelsResponse {
  std::vector<TensorXModel> data;
};

struct TensorXModelInfo {
  std::optional<std::string> mode;
  std::optional<std::uint64_t> max_input_tokens, max_output_tokens;
  std::optional<double> input_cost_per_token, output_cost_per_token, cache_read_input_token_cost;
  std::optional<bool> supports_reasoning, supports_function_calling, supports_vision;
};
struct TensorXInfoRow {
  std::string model_name;
  TensorXModelInfo model_info;
};
struct TensorXInfoResponse {
  std::vector<TensorXInfoRow> data;
};

// "chat", "text-to-speech", "speech-to-text", or nothing for a model that is left out.
std::optional<std::string> classify(const std::optional<std::string>& mode, std::string_view model_id);
CatalogModel convert_chat_model(std::string_view model_id, const TensorXModelInfo* info);
CatalogModel convert_tts_model(std::string_view model_id);
CatalogModel convert_stt_model(std::string_view model_id);
// A price per token as a price per million tokens.
std::optional<double> per_1m(std::optional<double> per_token);
// "chatterbox-turbo" (text-to-speech) and "Systran/faster-whisper-large-v3" (speech-to-text).
std::vector<CatalogModel> curated_audio_rows();

// Errors: "TensorX API key not configured", "TensorX fetch: {e}", "TensorX parse: {e}". A failed
// information request leaves every chat row without limits, prices and extra words.
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::tensorx

namespace quillmere::codec {

template <>
struct RecordTraits<catalog_sync::tensorx::TensorXModel> {
  using M = catalog_sync::tensorx::TensorXModel;
  static constexpr std::string_view name = "TensorXModel";
  static constexpr auto fields = std::tuple{field("id", &M::id)};
};

template <>
struct RecordTraits<catalog_sync::tensorx::TensorXModelsResponse> {
  using M = catalog_sync::tensorx::TensorXModelsResponse;
  static constexpr std::string_view name = "TensorXModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data).defaulted()};
};

template <>
struct RecordTraits<catalog_sync::tensorx::TensorXModelInfo> {
  using M = catalog_sync::tensorx::TensorXModelInfo;
  static constexpr std::string_view name = "TensorXModelInfo";
  static constexpr auto fields = std::tuple{
      field("mode", &M::mode).optional(),
      field("max_input_tokens", &M::max_input_tokens).optional(),
      field("max_output_tokens", &M::max_output_tokens).optional(),
      field("input_cost_per_token", &M::input_cost_per_token).optional(),
      field("output_cost_per_token", &M::output_cost_per_token).optional(),
      field("cache_read_input_token_cost", &M::cache_read_input_token_cost).optional(),
      field("supports_reasoning", &M::supports_reasoning).optional(),
      field("supports_function_calling", &M::supports_function_calling).optional(),
      field("supports_vision", &M::supports_vision).optional(),
  };
};

template <>
struct RecordTraits<catalog_sync::tensorx::TensorXInfoRow> {
  using M = catalog_sync::tensorx::TensorXInfoRow;
  static constexpr std::string_view name = "TensorXInfoRow";
  static constexpr auto fields =
      std::tuple{field("model_name", &M::model_name), field("model_info", &M::model_info).defaulted()};
};

template <>
struct RecordTraits<catalog_sync::tensorx::TensorXInfoResponse> {
  using M = catalog_sync::tensorx::TensorXInfoResponse;
  static constexpr std::string_view name = "TensorXInfoResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data).defaulted()};
};

}  // namespace quillmere::codec
