// The provider registry: the user's provider configurations in
// <data>/system/providers/provider_registry.json, the provider-id rule and the normalising of a
// submitted provider form.
//
// Loading: a missing file is an empty registry; an unreadable file fails with "Failed to read
// {path}: {error}", undecodable content with "Invalid provider registry at {path}: {error}".
// Entries come back as stored (duplicates included; look-ups take the first).
// Saving writes the pretty JSON (two-space indentation, no final newline) atomically; a change
// (update_provider_registry) holds the file's writer lock across its load, change and save and
// never writes when the load failed, so a damaged file is never replaced.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

namespace fs = std::filesystem;

inline constexpr std::string_view kInvalidProviderId =
    "Invalid provider_id. Use only letters, numbers, '-' or '_' characters.";

fs::path provider_registry_path(const layout::DataDir& data);
Result<ProviderRegistry> load_provider_registry(const layout::DataDir& data);
// Failures: "Failed to create {folder}: {error}", "Failed to write {path}: {error}".
Status save_provider_registry(const layout::DataDir& data, const ProviderRegistry& registry);
// Loads, lets `change` edit the registry, saves; all under the file's writer lock. A failing
// load or change ends it with that text and writes nothing.
Status update_provider_registry(const layout::DataDir& data, const std::function<Status(ProviderRegistry&)>& change);

// Not empty, and only ASCII letters, digits, '-' and '_'.
bool is_valid_provider_id(std::string_view id);
// Trimmed, ASCII letters lower-cased.
std::string normalize_provider_id(std::string_view id);

// The clean record of a submitted form (id, label, models, default model, base URL checked and
// trimmed in that order; no region). Failures: kInvalidProviderId, "label cannot be empty.",
// "default_model must exist in models list when models are provided.".
Result<ProviderConfig> normalize_provider_config(SaveProviderConfigInput form);

}  // namespace quillmere::providers
