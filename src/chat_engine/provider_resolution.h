// The provider record, API key and dialect of a chat turn's provider id.
//
// Any id but "local": the provider look-up (registry, catalogue, custom providers, in that order;
// its error unchanged), then the key (the environment first, then the secret store); a missing
// key or a locked store gives "errors.workspace.no_api_key" in the user's language. The dialect
// follows the id, and for a custom provider the API it was made compatible with.
// "local" needs the local model server, which this build does not have: it fails with
// kLocalServerUnavailable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "providers/dialect.h"
#include "providers/records.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

inline constexpr std::string_view kLocalServerUnavailable = "The local model server is not available in this build.";

struct ResolvedProvider {
  providers::ProviderConfig config;
  std::string api_key;
  providers::Dialect dialect = providers::Dialect::kOpenAi;
};

Result<ResolvedProvider> resolve_provider_and_key(const std::filesystem::path& data, std::string_view provider_id,
                                                  std::string_view model);

}  // namespace quillmere::chat_engine
