// The user's own models (custom_models.json of the providers' store) as catalogue rows. The file
// is their one source: the catalogue lists them as the file has them, from the moment they are
// added, whether or not a synchronisation has run since.
#pragma once

#include <filesystem>
#include <vector>

#include "layout/data_folders.h"
#include "model_catalog/catalog_records.h"

namespace quillmere::model_catalog {

// The rows of the data directory's custom model list, in stored order; a row that does not
// read as a catalogue row is left out (and logged). Never fails.
std::vector<CatalogModel> custom_catalog_rows(const layout::DataDir& data_dir);

// Puts `custom` into the catalogue in place of what it held of them: rows of "custom/..."
// providers and rows with the (provider, model) pair of a custom row go, then the custom rows
// are appended in their order.
void merge_custom_rows(ModelCatalog& catalog, std::vector<CatalogModel> custom);

}  // namespace quillmere::model_catalog
