// The user's own providers and hand-added models: <data>/system/catalog/custom_providers.json
// (CustomProviderInventory) and <data>/system/catalog/custom_models.json ({"models": [rows]},
// each row a whole catalogue model row, kept exactly as stored with its key order).
//
// Reading for display (load_*) gives an empty list for a missing, unreadable or undecodable file.
// Changes (update_*) hold the file's writer lock across load, change and save, and refuse to run
// when the file exists but cannot be read or decoded, so a damaged list is never replaced by the
// changed empty one. Saves are atomic; their failures read "mkdir: {e}" and "write: {e}".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

namespace fs = std::filesystem;

struct CustomModelInventory {
  std::vector<nlohmann::ordered_json> models;  // whole catalogue rows
};

fs::path custom_providers_path(const layout::DataDir& data);
fs::path custom_models_path(const layout::DataDir& data);

CustomProviderInventory load_custom_providers(const layout::DataDir& data);
Status save_custom_providers(const layout::DataDir& data, const CustomProviderInventory& inventory);
Status update_custom_providers(const layout::DataDir& data, const std::function<Status(CustomProviderInventory&)>& change);

CustomModelInventory load_custom_models(const layout::DataDir& data);
Status save_custom_models(const layout::DataDir& data, const CustomModelInventory& inventory);
Status update_custom_models(const layout::DataDir& data, const std::function<Status(CustomModelInventory&)>& change);

// The rows of custom_models.json of the data directory; empty without one. Never fails.
std::vector<nlohmann::ordered_json> list_custom_models();

// Trimmed, ASCII letters lower-cased, every character that is not a Unicode letter or digit
// replaced by '-', leading and trailing '-' removed (inner runs kept). May be empty.
std::string slugify_provider_name(std::string_view name);

// "custom/<slug>" where the slug is one plain path component made of Unicode letters, digits
// and inner '-' (what slugify_provider_name makes).
bool is_custom_provider_id(std::string_view id);

// The stored custom provider with exactly this id, if any.
std::optional<CustomProvider> find_custom_provider(const layout::DataDir& data, std::string_view provider_id);

}  // namespace quillmere::providers
