// An agent's binding of one plugin, as its plugin_bindings.json in the data directory holds it:
// the first element of "bindings" whose "plugin_id" is the plugin's. Read afresh on every call,
// so a switch the user changes applies to the next tool call.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::plugins {

// None when there is no agent id, no data directory, no readable file, no JSON object with a
// "bindings" list, or no binding of the plugin. An agent id that could leave the agents folder
// ("." or ".." as a segment, a NUL byte) names no file.
std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::string_view plugin_id);
// The same for a plugin known under several ids: the first binding of any of them.
std::optional<nlohmann::json> agent_plugin_binding(const std::optional<std::string>& agent_id,
                                                   std::initializer_list<std::string_view> plugin_ids);

// The user's switch of one tool in a binding ("tool_overrides.<tool>.enabled"): none without a
// binding, else false only for the boolean false.
std::optional<bool> binding_tool_enabled(const std::optional<nlohmann::json>& binding, std::string_view tool_name);

}  // namespace quillmere::plugins
