// Recomputes every catalogue row's capability entries from the row's own fields (provider,
// model id, category, the provider's capability words, privacy) and fixed tables. Whatever the
// row held before is discarded, so running it twice gives the same lists.
//
// Order and precedence within a row: the category entry, then capabilities named by the
// provider's words, then the policy words, then privacy, then what the provider's documentation
// states; a name already present is not added again. Hand-set verdicts for single models come
// last and replace any entry of their capability.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_catalog/catalog_records.h"

namespace quillmere::catalog_sync {

using model_catalog::CatalogCapabilityEntry;
using model_catalog::CatalogModel;

CatalogCapabilityEntry api_entry(std::string capability);
CatalogCapabilityEntry docs_entry(std::string capability);
CatalogCapabilityEntry override_entry(std::string capability, bool value);

// Appends unless an entry of the same capability name is present.
void push_unique(std::vector<CatalogCapabilityEntry>& entries, CatalogCapabilityEntry entry);

// The category with '-' as '_'; "api" for providers whose model list states it, else "docs".
std::optional<CatalogCapabilityEntry> essential_from_category(std::string_view provider_id, std::string_view category);
std::optional<std::string> behavioral_from_legacy(std::string_view provider_id, std::string_view word);
std::optional<CatalogCapabilityEntry> policy_from_legacy(std::string_view provider_id, std::string_view word);
std::optional<CatalogCapabilityEntry> venice_privacy(const CatalogModel& row);
std::vector<std::string> curated_docs(std::string_view provider_id);

std::vector<CatalogCapabilityEntry> enrich_model(const CatalogModel& row);
void enrich_catalog(model_catalog::ModelCatalog& catalog);

}  // namespace quillmere::catalog_sync
