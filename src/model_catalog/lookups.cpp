/*
 * Answers limit and price questions by trying sources in a fixed order and stopping at the first
 * that applies. The two limit look-ups locate the data directory on each call, so the catalog
 * argument alone does not settle their answer. They reach find_catalog_row only when no earlier
 * source has answered, while pricing goes straight to it.
 */
#include "model_catalog/lookups.h"

#include "model_catalog/catalog_store.h"
#include "model_catalog/inventory.h"
#include "model_catalog/local_services.h"
#include "utils/data_dir.h"

namespace quillmere::model_catalog {

const CatalogModel* find_catalog_row(const ModelCatalog& catalog, std::string_view provider_id,
                                     std::string_view model_id) {
  // When there is an index its answer is final, and a miss is not followed by the scan below. The
  // result points into catalog.models, so it must not outlive the catalog or a change to that
  // vector.
  if (auto index = row_index_of(catalog)) {
    auto at = index->find(provider_id, model_id);
    return at ? &catalog.models[*at] : nullptr;
  }
  for (const CatalogModel& m : catalog.models)
    if (m.provider_id == provider_id && m.model_id == model_id) return &m;
  return nullptr;
}

std::optional<std::uint64_t> lookup_model_context_window(const ModelCatalog& catalog, std::string_view provider_id,
                                                         std::string_view model_id) {
  if (auto data = layout::DataDir::find()) {
    // An override that leaves this field unset does not end the search; the next source is asked.
    if (auto o = find_model_override(*data, provider_id, model_id); o && o->context_window) return o->context_window;
    if (provider_id == "local") return served_ctx_for(*data, model_id);
  }
  const CatalogModel* row = find_catalog_row(catalog, provider_id, model_id);
  return row ? row->context_window : std::nullopt;
}

std::optional<std::uint64_t> lookup_model_max_output_tokens(const ModelCatalog& catalog, std::string_view provider_id,
                                                            std::string_view model_id) {
  if (auto data = layout::DataDir::find()) {
    if (auto o = find_model_override(*data, provider_id, model_id); o && o->max_output_tokens)
      return o->max_output_tokens;
    if (provider_id == "local") {
      auto stored = read_store_manifest(*data, model_id);
      if (!stored) return std::nullopt;
      const codec::Value* params = stored->manifest.find("params");
      // plain_uint accepts null, so missing params and a missing key both give none. Zero is
      // passed on here, unlike in served_ctx_for.
      return plain_uint(params ? params->find("max_output_tokens") : nullptr);
    }
  }
  const CatalogModel* row = find_catalog_row(catalog, provider_id, model_id);
  return row ? row->max_output_tokens : std::nullopt;
}

std::optional<CatalogModelPricing> lookup_model_pricing(const ModelCatalog& catalog, std::string_view provider_id,
                                                        std::string_view model_id) {
  const CatalogModel* row = find_catalog_row(catalog, provider_id, model_id);
  return row ? row->pricing : std::nullopt;
}

}  // namespace quillmere::model_catalog
