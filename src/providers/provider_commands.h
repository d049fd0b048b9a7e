// The provider key and configuration commands of the UI (their bodies; registration is in
// commands.h). Provider ids are trimmed and ASCII-lower-cased and must pass is_valid_provider_id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

// Stores the trimmed key; a region "china" or "international" (trimmed, lower-cased) is written
// to the registry entry of the id (appended from the preset or bare when missing); a failing
// region save is logged and does not fail the command.
Result<ProviderKeyStatus> set_provider_api_key(const SetProviderApiKeyInput& input);
// Deletes the stored key; a locked vault or a store failure is reported, not hidden.
Result<ProviderKeyStatus> remove_provider_api_key(const ProviderKeyInput& input);
// has_api_key: whether the provider accepted the available key in a live request.
Result<ProviderKeyStatus> test_provider_api_key(const ProviderKeyInput& input);
Result<std::optional<std::string>> get_masked_provider_key_command(const ProviderKeyInput& input);
Result<ProviderConfig> save_provider_config(const SaveProviderConfigInput& input);
// Presets, registry entries, catalogue providers, custom providers (with the models the user
// added to each), then local; each id once.
Result<std::vector<ProviderStatusSummary>> list_provider_configs();
std::vector<ProviderConfig> list_provider_presets();

}  // namespace quillmere::providers
