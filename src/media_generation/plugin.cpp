/*
 * Describes the media-generation tools and runs a call to one of them. The plugin's execute
 * function turns the request into a ToolContext holding the parameters, agent, whitelist, stop and
 * progress callbacks, and execute_tool picks the tool body by name. While a body runs, its
 * callbacks become MediaGenerationProgress events tied to the call's id. The result is converted
 * back to the codec's own value and returned with the tool's category, which accompanies failures
 * too.
 */
#include "media_generation/plugin.h"

#include <memory>

#include <fmt/format.h>

#include "app/event_catalog.h"
#include "codec/nlohmann_bridge.h"
#include "plugins/dispatcher.h"

namespace quillmere::media_generation {

namespace {

using json = nlohmann::json;
using plugins::ToolCategory;

// One row of the advertised list. execute_tool does not read this table: it states the categories
// again, so a tool added or recategorised here needs the same change there.
struct ToolRow {
  std::string_view name;
  ToolCategory category;
  bool requires_approval;
  std::string_view description;
};

// The described tools, in the order the page lists them.
constexpr ToolRow kTools[] = {
    {"generate_image", ToolCategory::Execute, false, "Generate an image from a text prompt"},
    {"edit_image", ToolCategory::Execute, false,
     "Edit or transform an image using a source image + prompt (image-to-image). With edit_mode=true (local image "
     "models): the source rides as a REFERENCE and the prompt is the instruction (the output is free). Without it: a "
     "retouch-style transform (the output keeps the source's composition)."},
    {"generate_video", ToolCategory::Execute, false, "Generate a video from a text prompt"},
    {"generate_video_from_image", ToolCategory::Execute, false, "Generate a video from a source image + prompt"},
    {"transform_video", ToolCategory::Execute, false, "Transform an existing video using a prompt (video-to-video)"},
    {"generate_music", ToolCategory::Execute, false, "Generate music from a text prompt"},
    {"generate_sound_effect", ToolCategory::Execute, false, "Generate a sound effect from a text prompt"},
    {"generate_voice", ToolCategory::Execute, false,
     "Speak a text (prompt) with the agent's voice capability (provider_id, model_id, voice); optional emotion, "
     "language, speed"},
    {"clone_voice", ToolCategory::Execute, false,
     "Make a new voice on a remote voice provider (provider_id, name) from one of the agent's reference voice "
     "samples (sample_path; by default the first)"},
    {"generate_3d", ToolCategory::Execute, false, "Generate a 3D model from a text prompt"},
    {"generate_3d_from_image", ToolCategory::Execute, false, "Generate a 3D model from a source image"},
    {"list_references", ToolCategory::Read, false, "List saved reference images for an agent"},
    {"save_reference", ToolCategory::Write, true, "Save an image (URL or data URL) as a reference for an agent"},
    {"delete_reference", ToolCategory::Write, true, "Delete a saved reference image for an agent"},
};

// Keeps the key in the payload with a null value when there is no text, so the payload has the
// same keys at every step.
json string_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

}  // namespace

// Copies the table's views into owned strings. Every tool gets the same access level and takes no
// workspace root, which agrees with the answer of the plugin's own takes_workspace_root function.
plugins::PluginInfo plugin_info() {
  plugins::PluginInfo info{.id = std::string(kPluginId), .name = "Media Generation", .version = "2.0.0",
                           .plugin_type = plugins::PluginType::BuiltIn, .tools = {}};
  for (const ToolRow& t : kTools) {
    info.tools.push_back(plugins::ToolInfo{.name = std::string(t.name),
                                           .description = std::string(t.description),
                                           .category = t.category,
                                           .requires_approval = t.requires_approval,
                                           .required_access = "read_only",
                                           .takes_workspace_root = false});
  }
  return info;
}

// The true or false passed to generate_image and generate_media separates tools that start from an
// existing image or video (true) from those that start from text alone. "transform_image" is
// accepted as another name for edit_image though the table does not list it. Matching is exact and
// case-sensitive.
std::pair<ToolCategory, Result<json>> execute_tool(std::string_view tool, const tools::ToolContext& ctx) {
  constexpr auto E = ToolCategory::Execute;
  if (tool == "generate_image") return {E, tools::generate_image(ctx, false)};
  if (tool == "transform_image" || tool == "edit_image") return {E, tools::generate_image(ctx, true)};
  if (tool == "generate_video") return {E, tools::generate_media(ctx, MediaKind::Video, false)};
  if (tool == "generate_video_from_image" || tool == "transform_video")
    return {E, tools::generate_media(ctx, MediaKind::Video, true)};
  if (tool == "generate_music") return {E, tools::generate_media(ctx, MediaKind::Music, false)};
  if (tool == "generate_sound_effect") return {E, tools::generate_media(ctx, MediaKind::Sfx, false)};
  if (tool == "generate_voice") return {E, tools::generate_voice(ctx)};
  if (tool == "clone_voice") return {E, tools::clone_voice(ctx)};
  if (tool == "generate_3d") return {E, tools::generate_media(ctx, MediaKind::Model3d, false)};
  if (tool == "generate_3d_from_image") return {E, tools::generate_media(ctx, MediaKind::Model3d, true)};
  if (tool == "list_references") return {ToolCategory::Read, tools::list_references(ctx)};
  if (tool == "save_reference") return {ToolCategory::Write, tools::save_reference(ctx)};
  if (tool == "delete_reference") return {ToolCategory::Write, tools::delete_reference(ctx)};
  // No tool body has run at this point, so the failure is reported under the read category.
  return {ToolCategory::Read, fail(fmt::format("Unknown tool: {}", tool))};
}

// Flattens the nested progress next to the call's id and tool name. request_id and result_url are
// null while unknown, as when a submit answer already holds the output and no request is ever
// followed.
json MediaGenerationProgress::payload() const {
  return {{"call_id", call_id},
          {"tool_name", tool_name},
          {"phase", progress.phase},
          {"poll", progress.poll},
          {"max_polls", progress.max_polls},
          {"request_id", string_or_null(progress.request_id)},
          {"result_url", string_or_null(progress.result_url)}};
}

plugins::Plugin plugin() {
  return plugins::Plugin{
      .id = std::string(kPluginId),
      .aliases = {std::string(kPluginAlias)},
      .describe = &plugin_info,
      .takes_workspace_root = [](std::string_view) { return false; },
      .execute =
          [](const plugins::ToolRequest& request) -> plugins::Outcome {
            const plugins::ToolCall& call = request.call;
            tools::ToolContext ctx;
            ctx.parameters = codec::to_plain_json(call.parameters);
            ctx.agent = call.agent_id;
            // A whitelist belongs to an agent and session pair, so it is looked up only when the
            // call names both. The binding is tested first because calling an empty function would
            // throw; without it the context keeps its initial whitelist.
            if (call.agent_id && call.session_id) {
              plugins::SessionBindings bindings = plugins::session_bindings();
              if (bindings.whitelist) ctx.whitelist = bindings.whitelist(*call.agent_id, *call.session_id);
            }
            ctx.remote.stop = request.stop;
            app::AppHandle* app = request.app;
            // The id and tool name are captured by value, so the callbacks holding copies of this
            // lambda do not depend on the request for them. The app is captured as a bare pointer
            // and must outlive the run; when it is null, steps are dropped and the tool still
            // runs.
            auto send = [app, id = call.id, tool = call.tool_name](tools::QueueProgress p) {
              if (app) app::emit_event(*app, MediaGenerationProgress{id, tool, std::move(p)});
            };
            // Steps from the generation queue arrive complete, with poll count and request details
            // filled in by the queue code, so they are forwarded unchanged.
            ctx.queue.on_progress = [send](const tools::QueueProgress& p) { send(p); };
            const int image_polls = ctx.image.max_polls;
            // The image queue names its request once: each later step carries it too.
            auto image_request = std::make_shared<tools::QueueProgress>();
            image_request->max_polls = image_polls;
            ctx.image.on_queued = [send, image_request](std::string_view id, std::string_view result_url) {
              image_request->request_id = std::string(id);
              image_request->result_url = std::string(result_url);
              // Phase and round are set on a copy, so the shared record holds just what is common
              // to all steps.
              tools::QueueProgress p = *image_request;
              p.phase = "submitted";
              send(std::move(p));
            };
            // Relies on on_queued having run first; a status reported before it would go out
            // without the request's id and URL. For round 3 the event carries poll 3 beside the
            // same max_polls as the others.
            ctx.image.on_status = [send, image_request](std::string_view status, int round) {
              tools::QueueProgress p = *image_request;
              p.phase = std::string(status);
              p.poll = round;
              send(std::move(p));
            };
            // Runs on the calling thread until the tool body returns, so ctx and its callbacks
            // stay alive for the whole call.
            auto [category, result] = execute_tool(call.tool_name, ctx);
            if (!result) return {category, fail(std::move(result.error()))};
            return {category, codec::from_json(*result)};
          },
  };
}

void register_plugins(plugins::PluginRegistry& registry) { registry.add(plugin()); }

}  // namespace quillmere::media_generation
