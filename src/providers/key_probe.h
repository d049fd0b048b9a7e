// The live test of a provider's API key, behind test_provider_api_key. The test speaks the
// provider's dialect, which the chat engine above this module knows: the program installs it with
// set_key_probe (chat_engine::probe_provider_key).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::providers {

// False when no key is available; true when the provider accepted the key; else why not.
using KeyProbe = std::function<Result<bool>(const layout::DataDir& data, std::string_view provider_id)>;
void set_key_probe(KeyProbe probe);

// The installed probe's answer; without one: "The key test of provider '{id}' failed: no key
// test is installed".
Result<bool> probe_provider_key(const layout::DataDir& data, std::string_view provider_id);

}  // namespace quillmere::providers
