// The catalog-refresh tool's probes: each provider's raw model-list answer saved as
// "<id>.json" in a folder, with "_report.json" recording the latest outcome of every provider.
// The probes send their own requests (not the fetchers'), to the hosts of the catalog_hosts
// settings when a data directory is found, else to the live hosts.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog_sync/installed.h"
#include "codec/value.h"
#include "utils/result.h"

namespace quillmere::catalog_sync {

inline constexpr std::array<std::string_view, 9> kDefaultProbeProviders = {
    "venice", "mistral", "elevenlabs", "fal-ai", "deepseek", "z-ai", "neuralwatt", "tensorx", "tavus"};

// One provider's payload, or why there is none. Writes nothing, prints nothing.
Result<codec::Value> probe_provider(const FetcherHosts& hosts, std::string_view provider_id);

// Probes `provider` (every default provider when absent) into `folder`, printing one line per
// provider and the report's path. Errors: "the probe folder is empty", "create probe dir {}: {}",
// "serialize {}: {}", "write {}: {}", "serialize report: {}".
Status probe_catalog_for_dev(const std::optional<std::string>& provider, const std::filesystem::path& folder);

}  // namespace quillmere::catalog_sync
