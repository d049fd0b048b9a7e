// Parsing JSON that comes from outside the program (a child, a peer) with a limit on how deeply it
// nests, so that a hostile or broken peer cannot make the program build (and later walk and free)
// a value millions of levels deep. Everything else is nlohmann's parser unchanged.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::json_rpc {

inline constexpr std::size_t kDefaultMaxDepth = 64;

// The value of `text` (one JSON text, nothing after it but white space); an error for malformed
// JSON, and for arrays and objects nested more than `max_depth` levels (a scalar is depth 0, `[]`
// depth 1).
Result<nlohmann::json> parse_bounded(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

}  // namespace quillmere::json_rpc
