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
#include "catalog_sync/id_list.h"

namespace quillmere::catalog_sync::deepseek {

inline constexpr std::string_view kDefaultApiHost = "https://api.deepseek.com";

using DeepSeekModel = IdListedModel;

struct DeepSeekMeta {
  std::uint64_t context_window, max_output_tokens;
  double input_per_1m, output_per_1m;
};

std::optional<DeepSeekMeta> deepseek_meta(std::string_view model_id);
// The id, lower-cased, contains "flash" or "vision".
bool deepseek_is_multimodal(std::string_view model_id);
CatalogModel convert_deepseek_model(DeepSeekModel model);

// Errors: "DeepSeek API key not configured", "DeepSeek fetch: {e}", "DeepSeek parse: {e}".
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::deepseek
