// The DeepSeek model list: GET /v1/models with the user's key. The list gives only ids and
// creation times; category, modalities, limits, prices and labels come from the id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "codec/record.h"

namespace quillmere::catalog_sync::deepseek {

inline constexpr std::string_view kDefaultApiHost = "https://api.deepseek.com";

struct DeepSeekModel {
  std::string id;
  std::optional<std::uint64_t> created;
  std::optional<std::string> owned_by;
};

struct DeepSeekModelsResponse {
  std::vector<DeepSeekModel> data;
};

struct DeepSeekMeta {
  std::uint64_t context_window, max_output_tokens;
  double input_per_1m, output_per_1m;
};

std::optional<DeepSeekMeta> deepseek_meta(std::string_view model_id);
// The id, lower-cased, contains "flash" or "vision".
bool deepseek_is_multimodal(std::string_view model_id);
// The part after the last '/', '-' as spaces, each word's first letter raised.
std::string deepseek_label(std::string_view model_id);
CatalogModel convert_deepseek_model(DeepSeekModel model);

// Errors: "DeepSeek API key not configured", "DeepSeek fetch: {e}", "DeepSeek parse: {e}".
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::deepseek

namespace quillmere::codec {

template <>
struct RecordTraits<catalog_sync::deepseek::DeepSeekModel> {
  using M = catalog_sync::deepseek::DeepSeekModel;
  static constexpr std::string_view name = "DeepSeekModel";
  static constexpr auto fields = std::tuple{
      field("id", &M::id),
      field("created", &M::created).optional(),
      field("owned_by", &M::owned_by).optional(),
  };
};

template <>
struct RecordTraits<catalog_sync::deepseek::DeepSeekModelsResponse> {
  using M = catalog_sync::deepseek::DeepSeekModelsResponse;
  static constexpr std::string_view name = "DeepSeekModelsResponse";
  static constexpr auto fields = std::tuple{field("data", &M::data)};
};

}  // namespace quillmere::codec
