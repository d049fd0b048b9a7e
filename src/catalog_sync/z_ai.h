// The Z.AI model list: GET /api/paas/v4/models with the user's key. The list gives only ids and
// creation times; category, modalities, labels and limits come from the id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/id_list.h"
#include "catalog_sync/sync_run.h"

namespace quillmere::catalog_sync::z_ai {

inline constexpr std::string_view kDefaultApiHost = "https://api.z.ai";

std::string zai_category(std::string_view model_id);
// (input, output) modality words of a category.
std::pair<std::vector<std::string>, std::vector<std::string>> zai_modalities(std::string_view category);
std::optional<std::uint64_t> zai_curated_context_window(std::string_view model_id);
std::optional<std::uint64_t> zai_curated_max_output(std::string_view model_id);
CatalogModel convert_zai_model(IdListedModel model);

// Errors: "Z.AI API key not configured", "Z.AI fetch: {e}", "Z.AI parse: {e}".
FetchResult fetch_models(const FetchContext& context, const FetchEndpoint& endpoint);

}  // namespace quillmere::catalog_sync::z_ai
