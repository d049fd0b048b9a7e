// Reading a tool call's arguments from its JSON parameter object. A value of another JSON type
// than a reader accepts counts as absent: numbers given as strings, 5.0 for a count, the string
// "true" for a flag are all absent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/value.h"
#include "editor_plugin/tool_errors.h"
#include "utils/result.h"

namespace quillmere::editor_plugin {

using Params = codec::Value;

// A required text (an empty one is accepted); absent: the text of InvalidInput{key,
// "Missing required parameter: {key}"}.
Result<std::string> get_str(const Params& params, std::string_view key);
std::optional<std::string> get_opt_str(const Params& params, std::string_view key);
// A JSON integer from 0 to 2^64-1; negative, fractional or exponent-written numbers are absent.
std::optional<std::uint64_t> get_opt_u64(const Params& params, std::string_view key);
std::optional<bool> get_opt_bool(const Params& params, std::string_view key);
// The array under `key`, or none when it is missing or not an array.
const codec::Value::Array* get_opt_array(const Params& params, std::string_view key);
// The string elements of the array under `key`, in order, other elements dropped; empty when
// the key is missing or not an array.
std::vector<std::string> get_string_list(const Params& params, std::string_view key);

// "workspace_root" when it is a text, else "".
std::string get_workspace_root(const Params& params);
// "workspace_root" as given (not trimmed) when it is a text that is not blank after trimming;
// otherwise missing_workspace_root_error().
std::expected<std::string, ToolError> get_workspace_root_typed(const Params& params);
ToolError missing_workspace_root_error();

}  // namespace quillmere::editor_plugin
