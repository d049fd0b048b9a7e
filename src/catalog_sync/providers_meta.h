// The providers whose model lists the synchronisation fetches, and the record each of them gets
// in the catalogue's `providers` map. A provider id is a default provider when it is a key of
// this map, compared as exact text ("Mistral" and "custom/mistral" are not).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "model_catalog/catalog_records.h"

namespace quillmere::catalog_sync {

// A new map on every call; it never fails.
std::map<std::string, model_catalog::CatalogProvider> default_providers();

bool is_default_provider(std::string_view provider_id);

}  // namespace quillmere::catalog_sync
