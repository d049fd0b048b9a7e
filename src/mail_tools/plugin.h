// The mail plugin (id "thunderbird"): its description with the 21 listed tools, the dispatch of a
// call by tool name, and its registration. `duty_pass` is served but not listed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "plugins/registry.h"

namespace quillmere::mail_tools {

inline constexpr std::string_view kPluginId = "thunderbird";

plugins::PluginInfo plugin_info();
std::pair<plugins::ToolCategory, Result<nlohmann::json>> execute_tool(std::string_view tool_name, const nlohmann::json& params,
                                                                      std::optional<std::string> agent_id,
                                                                      std::optional<std::string> session_id);
void register_plugins(plugins::PluginRegistry& registry);

}  // namespace quillmere::mail_tools
