/*
 * Presents the vision functions to the plugin registry and routes calls to them. The table kTools
 * feeds both the published description and the dispatch by name, so a new row appears in both.
 * plugin() bundles these as callbacks and converts JSON between the codec's form and nlohmann's on
 * the way in and out. analyze_attachment skips the table and calls the analysis functions
 * directly.
 */
#include "vision/plugin.h"

#include <fmt/format.h>

#include "codec/nlohmann_bridge.h"
#include "vision/tools.h"

namespace quillmere::vision {

namespace {

using Json = nlohmann::json;
using plugins::ToolCategory;

struct ToolEntry {
  std::string_view name;
  Result<Json> (*body)(const Json&);
  std::string_view description;
};

// Names must be unique, since execute_tool stops at the first match. The blank after \x94 matters:
// a hex escape swallows every hex digit that follows it.
constexpr ToolEntry kTools[] = {
    {"analyze_image", &analyze_image,
     "Analyze and describe an image (passive \xE2\x80\x94 auto-invoked when an image is attached)"},
    {"analyze_video", &analyze_video,
     "Analyze and describe a video (passive \xE2\x80\x94 auto-invoked when a video is attached)"},
    {"extract_text", &extract_text, "Extract text from an image (OCR)"},
};

}  // namespace

plugins::PluginInfo plugin_info() {
  plugins::PluginInfo info{.id = std::string(kPluginId), .name = "Vision", .version = "1.0.0",
                           .plugin_type = plugins::PluginType::BuiltIn, .tools = {}};
  for (const ToolEntry& t : kTools) {
    info.tools.push_back(plugins::ToolInfo{.name = std::string(t.name),
                                           .description = std::string(t.description),
                                           .category = ToolCategory::Read,
                                           .requires_approval = false,
                                           .required_access = "read_only",
                                           .takes_workspace_root = false});
  }
  return info;
}

std::pair<ToolCategory, Result<Json>> execute_tool(std::string_view tool, const Json& parameters) {
  for (const ToolEntry& t : kTools) {
    if (t.name == tool) return {ToolCategory::Read, t.body(parameters)};
  }
  return {ToolCategory::Read, fail(fmt::format("Unknown tool: {}", tool))};
}

Result<Json> analyze_attachment(const attachments::VisionAnalysisRequest& request) {
  // Every kind other than "video" is handled as an image. The choice also sets the parameter name,
  // which has to match the one the chosen function looks up.
  const bool video = request.kind == "video";
  const Json parameters = {{video ? "video_data" : "image_data", request.data_url},
                           {"provider_id", request.provider_id},
                           {"model_id", request.model_id}};
  return video ? analyze_video(parameters) : analyze_image(parameters);
}

plugins::Plugin plugin() {
  return plugins::Plugin{
      .id = std::string(kPluginId),
      .describe = &plugin_info,
      .takes_workspace_root = [](std::string_view) { return false; },
      .execute =
          [](const plugins::ToolRequest& request) -> plugins::Outcome {
            auto [category, result] = execute_tool(request.call.tool_name, codec::to_plain_json(request.call.parameters));
            // The category is returned with a failure too, so the caller has it either way.
            if (!result) return {category, fail(result.error())};
            return {category, codec::from_json(*result)};
          },
  };
}

void register_plugins(plugins::PluginRegistry& registry) { registry.add(plugin()); }

}  // namespace quillmere::vision
