// Whether the built-in persona "ivra" can chat now, and the local provider's row of the provider
// list.
#pragma once

#include <filesystem>
#include <optional>

#include "layout/data_folders.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::providers {

// Fails only when ivra's assignment list cannot be read (that read's text); every other problem
// is a not-ready status with its sentence.
Result<IvraRuntimeStatus> resolve_ivra_runtime_status(const layout::DataDir& data);

// The "local" row (has_api_key true) when local models are installed, else none.
std::optional<ProviderStatusSummary> local_provider_status(bool has_local_models);

}  // namespace quillmere::providers
