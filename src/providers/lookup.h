// The built-in provider presets and the provider look-ups the rest of the system uses.
//
// get_provider_config(data, id) takes the first source that knows the id (exact, case-sensitive):
//   1. the provider registry (its load error is returned, it never falls through);
//   2. the model catalogue's provider entries (a catalogue that fails to load is skipped);
//   3. the user's custom providers, for ids "custom/<slug>";
//   4. the built-in record of "local" (base URL "http://127.0.0.1", no port);
// otherwise "Unknown provider_id: {id}". The presets are not a source.
//
// The model catalogue belongs to a module above this one; the program installs a catalogue
// source with set_catalog_source. Without one, the catalogue reads as unavailable and no local
// models are known.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

namespace fs = std::filesystem;

// A provider entry of the model catalogue: the display name and the API base URL.
struct CatalogProviderEntry {
  std::string label;
  std::string base_url;
};

struct CatalogSource {
  // The catalogue's provider entries (id, entry) for the data directory, or the load error.
  std::function<Result<std::vector<std::pair<std::string, CatalogProviderEntry>>>(const layout::DataDir& data)> providers;
  // Whether locally installed models exist for the data directory.
  std::function<bool(const layout::DataDir& data)> has_local_models;
};
void set_catalog_source(CatalogSource source);

// The catalogue's provider entries; the error when no source is installed or it fails.
Result<std::vector<std::pair<std::string, CatalogProviderEntry>>> catalog_providers(const layout::DataDir& data);
bool has_local_catalog_models(const layout::DataDir& data);

// The eight presets in their fixed order, built afresh.
std::vector<ProviderConfig> provider_presets();

// The built-in "local" record.
ProviderConfig local_provider_record();

Result<ProviderConfig> get_provider_config(const layout::DataDir& data, std::string_view provider_id);

// The registry's region of the id (its first entry), else the preset's (none has one); never fails.
std::optional<std::string> get_provider_region(std::string_view provider_id);

}  // namespace quillmere::providers
