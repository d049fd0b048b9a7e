// The live test of a provider's API key: one authenticated GET of the provider's model list
// through the HTTP client, at the path and with the credential header of the provider's dialect.
// The key never appears in the error texts.
#pragma once

#include <filesystem>
#include <string_view>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::chat_engine {

// False when no key is available (nothing is sent); true when the provider answered 2xx.
// Failures: "Provider '{id}' rejected the API key (HTTP {status})." for 401 and 403,
// "The key test of provider '{id}' got HTTP {status}." for other statuses,
// "The key test of provider '{id}' failed: {error}" when the request itself failed, and the
// provider look-up's text.
Result<bool> probe_provider_key(const layout::DataDir& data, std::string_view provider_id);

}  // namespace quillmere::chat_engine
