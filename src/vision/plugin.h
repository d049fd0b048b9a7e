// The vision plugin ("vision") as the plugin registry and the tool dispatcher see it: its
// description with the three read tools and the dispatch of one call by tool name. The page
// offers these tools to no model; they run when a user attaches an image or a video and the
// agent's vision binding names the model for it (attachment_analyzer).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "attachments/media_plan.h"
#include "plugins/plugin.h"
#include "plugins/registry.h"
#include "utils/result.h"

namespace quillmere::vision {

inline constexpr std::string_view kPluginId = "vision";

plugins::PluginInfo plugin_info();

// The category (read) and the tool's result; "Unknown tool: {tool}" for any other name.
std::pair<plugins::ToolCategory, Result<nlohmann::json>> execute_tool(std::string_view tool,
                                                                      const nlohmann::json& parameters);

// The analysis of one attached image or video, with the default prompt.
Result<nlohmann::json> analyze_attachment(const attachments::VisionAnalysisRequest& request);

plugins::Plugin plugin();
void register_plugins(plugins::PluginRegistry& registry);

}  // namespace quillmere::vision
