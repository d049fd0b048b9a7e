// Outside JSON (provider answers and events, tool arguments and results, answers of other
// services, messages from other processes) read into nlohmann trees.
//
// Such a tree is walked by recursive code: nlohmann's own dump, copy and comparison, from_json,
// and our searches of answers. The text may therefore nest containers at most
// TextReader::kMaxDepth deep, as the codec's own reader allows; a deeper text is refused before
// it is read, so no walk of a tree read here can exhaust the stack.
//
// Errors: "recursion limit exceeded at line L column C" for a text nested too deep, otherwise
// nlohmann's own parse error text.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::codec {

Result<nlohmann::json> parse_outside_json(std::string_view text);
Result<nlohmann::ordered_json> parse_outside_ordered_json(std::string_view text);

}  // namespace quillmere::codec
