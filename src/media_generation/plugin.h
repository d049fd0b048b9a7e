// The built-in media-generation plugin ("media-generation", also reached as "fal-media"): its
// description and the routing of one tool call to its body (tools.h).
//
// The speech and voice-cloning tools (generate_voice, clone_voice) go through the voice dispatch.
//
// Long work: a video, music, sound-effect or 3D job waits on the generation queue for minutes. The
// call's stop ends the wait at once, and while it waits every step (submitted, each status poll,
// the download) is sent to the page as "media-generation-progress" for the call's card.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "media_generation/tools.h"
#include "plugins/plugin.h"
#include "plugins/registry.h"
#include "utils/result.h"

namespace quillmere::media_generation {

inline constexpr std::string_view kPluginId = "media-generation";
inline constexpr std::string_view kPluginAlias = "fal-media";

// Built anew on each call.
plugins::PluginInfo plugin_info();

// Routes one call by its exact tool name; "Unknown tool: {name}" (category read) for any other.
std::pair<plugins::ToolCategory, Result<nlohmann::json>> execute_tool(std::string_view tool_name,
                                                                      const tools::ToolContext& ctx);

// One step of a waiting generation, for the card of the call (`call_id`).
struct MediaGenerationProgress {
  static constexpr std::string_view kName = "media-generation-progress";
  std::string call_id;
  std::string tool_name;
  tools::QueueProgress progress;
  nlohmann::json payload() const;
};

plugins::Plugin plugin();
void register_plugins(plugins::PluginRegistry& registry);

}  // namespace quillmere::media_generation
