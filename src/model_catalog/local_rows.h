// Installed local models as catalogue rows of the provider "local", made afresh from the model
// store's manifests on every call and never written to the catalogue files.
#pragma once

#include <filesystem>
#include <vector>

#include "layout/data_folders.h"
#include "model_catalog/catalog_records.h"

namespace quillmere::model_catalog {

// One row per chat, text-to-speech or speech-recognition model under models/user then
// models/system, in listing order (a model in both lanes gives two rows). Never fails.
std::vector<CatalogModel> local_catalog_rows(const layout::DataDir& data_dir);

// The provider entry of the on-machine runtime.
CatalogProvider local_provider_entry();

}  // namespace quillmere::model_catalog
