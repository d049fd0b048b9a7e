// The custom provider and custom model commands of the UI (bodies; registration in commands.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

inline constexpr std::string_view kDataDirMissingBare = "QuillmereData directory not found";

Result<std::vector<CustomProvider>> list_custom_providers();
Status save_custom_provider(const SaveCustomProviderInput& input);
// Creates "custom/<slug>" with its key ("provider:custom/<slug>") and icon. A failure after the
// key was stored deletes the key again.
Result<CustomProvider> create_custom_provider(const CreateCustomProviderInput& input);
// Removes the provider, its model rows and its stored key.
Status remove_custom_provider(const RemoveCustomProviderInput& input);
Result<std::optional<std::string>> get_custom_provider_icon_url(const std::string& provider_id);

Status add_custom_model(const AddCustomModelInput& input);
Status remove_custom_model(const RemoveCustomModelInput& input);
Status add_custom_model_to_provider(const AddCustomModelToProviderInput& input);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (a clock before 1970 counts as 1970).
std::string utc_now_iso();

}  // namespace quillmere::providers
