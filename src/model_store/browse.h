// Browsing the outside model registries before an install: a search (browse_models) and one
// model's card with its files (browse_card). They install and store nothing. The commands answer
// from the async runtime, never from the command thread, as each waits on the network.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "model_store/sources/sources.h"

namespace quillmere::model_store {

// A list of {source, repo_id, author, license, model_type, description}. Errors: "model_store:
// unknown source '{source}'", then those of the sources (sources/sources.h).
Result<nlohmann::json> browse_models_with(const sources::BaseOf& base, std::string_view source, std::string_view query);
// {source, repo_id, author, license, model_type, files: [{path, size, sha256}]}.
Result<nlohmann::json> browse_card_with(const sources::BaseOf& base, std::string_view source, std::string_view repo);

// The same with the bases of the data directory's settings ("QuillmereData directory not found."
// without one).
Result<nlohmann::json> browse_models(std::string_view source, std::string_view query);
Result<nlohmann::json> browse_card(std::string_view source, std::string_view repo);

}  // namespace quillmere::model_store
