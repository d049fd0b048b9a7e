// The limit and price look-ups of one model (provider id and model id, compared byte for byte;
// the first matching catalogue row wins) for the chat engine. None fails, writes or logs.
//
// Context window: the user's override, else for "local" the size the runtime serves (the
// catalogue is not consulted), else the catalogue row. Output limit: the override, else for
// "local" the model's store manifest, else the row. Price: the row alone. Without a data
// directory only the catalogue answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "model_catalog/catalog_records.h"

namespace quillmere::model_catalog {

std::optional<std::uint64_t> lookup_model_context_window(const ModelCatalog& catalog, std::string_view provider_id,
                                                         std::string_view model_id);
std::optional<std::uint64_t> lookup_model_max_output_tokens(const ModelCatalog& catalog, std::string_view provider_id,
                                                            std::string_view model_id);
std::optional<CatalogModelPricing> lookup_model_pricing(const ModelCatalog& catalog, std::string_view provider_id,
                                                        std::string_view model_id);

// The first row of the pair, or null.
const CatalogModel* find_catalog_row(const ModelCatalog& catalog, std::string_view provider_id,
                                     std::string_view model_id);

}  // namespace quillmere::model_catalog
