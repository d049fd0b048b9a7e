// Provider API keys: the provider's environment variable first, then the encrypted secret store
// under "provider:<id>" (the id exactly as passed). Only the masked form ever leaves this module
// for display; no function here logs a key or puts one in an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::providers {

// "provider:" + id.
std::string provider_secret_key(std::string_view provider_id);

// The environment variable of the id (exact, case-sensitive match in the fixed table), or none.
std::optional<std::string_view> provider_env_var(std::string_view provider_id);

// The key: the variable when it is set, valid UTF-8 and not empty (returned untrimmed); else the
// stored secret (even when empty). Failures: the store's text (locked vault and the like), or
// "No API key stored for provider: {provider_id}".
Result<std::string> get_provider_api_key_from_store(std::string_view provider_id);

// Whether the secret store holds the key; false without a vault, with a locked vault and on any
// store failure. The environment does not count.
bool provider_has_api_key(std::string_view provider_id);

// The masked stored key ("••••" for up to six characters, else first three, "••••", last
// three), or none when nothing is stored or the store cannot be read.
std::optional<std::string> get_masked_provider_key(std::string_view provider_id);

Status set_provider_api_key_in_store(std::string_view provider_id, std::string_view key);

// Failures: the store's text, or "No API key to delete for provider: {provider_id}".
Status delete_provider_api_key_from_store(std::string_view provider_id);

// Deletes the stored key when there is one: success also when nothing was stored; the store's
// failure (locked vault, unreadable or unsaved secrets file) is returned.
Status delete_provider_api_key_if_stored(std::string_view provider_id);

}  // namespace quillmere::providers
