/*
 * Carries an agent's tool call to a companion app and the app's answer back to the plugin
 * registry. execute_call passes the call through the gate, strips the plugin id from the tool name
 * and hands the parameters the gate returned to execute_tessel_tool_blocking. The page's commands
 * call the host directly with native tool names. Both routes take the effect of a call from the
 * tool tables, which decides whether it may be repeated.
 */
#include "tessel_dispatch/plugin.h"

#include <fmt/format.h>

#include "codec/nlohmann_bridge.h"
#include "mcp_host/host_calls.h"
#include "mcp_host/live_link.h"
#include "tessel_dispatch/gate.h"
#include "tessel_dispatch/tools.h"
#include "utils/log.h"

namespace quillmere::tessel_dispatch {

namespace {

using json = nlohmann::json;
constexpr std::string_view kTarget = "quillmere_engine::tessel_dispatch";
// Each id serves as plugin id, app id and tool name prefix, so it must match an id that tools_of
// knows; otherwise the plugin would be registered with no tools.
constexpr std::string_view kPluginIds[] = {"wordtessel", "gridtessel", "pdftessel"};

// Only a tool that changes nothing may run again on a fresh server after its server died.
mcp_host::CallEffect effect_of(std::string_view app_id, std::string_view native_tool) {
  for (const TesselTool& t : tools_of(app_id)) {
    // The name must be the native one: "read_range" of gridtessel gives ReadOnly, while
    // "gridtessel_read_range" matches no row and counts as Changes.
    if (t.name == native_tool && t.category == plugins::ToolCategory::Read) return mcp_host::CallEffect::ReadOnly;
  }
  return mcp_host::CallEffect::Changes;
}



}  // namespace

Result<json> execute_tessel_tool_blocking(const std::string& app_id, const std::string& native_tool,
                                          const json& parameters) {
  json params = parameters;
  // Erasing by key throws on JSON that is not an object, hence the test.
  if (params.is_object()) params.erase("agentname");
  if (native_tool == "open") {
    auto attached = mcp_host::attach_for(app_id);
    if (!attached) return fail(attached.error().message());
    return *attached;
  }
  return mcp_host::tessel_call_core(app_id, native_tool, params, effect_of(app_id, native_tool));
}

plugins::Outcome execute_call(std::string_view plugin_id, const plugins::ToolRequest& request) {
  const plugins::ToolCall& call = request.call;
  auto checked = pre_dispatch_check(plugin_id, call.agent_id, call.session_id, call.tool_name,
                                    codec::to_plain_json(call.parameters), call.approval);
  if (!checked) {
    const std::string why = checked.error().message();
    utils::log_warn(kTarget, "[MCP host] pre-dispatch refusal: {}", why);
    // The category is Read whatever the tool is; the call has not reached the app.
    return {plugins::ToolCategory::Read, fail(why)};
  }
  const plugins::ToolCategory category = tool_category(plugin_id, call.tool_name);
  const auto native = native_tool_name(plugin_id, call.tool_name);
  // Only the prefix is tested here, not whether the table has the tool.
  if (!native)
    return {category, fail(fmt::format("'{}' is not a {} tool — the Tessel tools are namespaced '{}_<tool>' (e.g. "
                                       "{}_list_commands).",
                                       call.tool_name, plugin_id, plugin_id, plugin_id))};
  // Takes *checked, not call.parameters: the app must get the paths in the form the gate checked
  // them.
  auto result = execute_tessel_tool_blocking(std::string(plugin_id), *native, *checked);
  if (!result) return {category, fail(result.error())};
  return {category, codec::from_json(*result)};
}

void register_plugins(plugins::PluginRegistry& registry) {
  for (std::string_view id : kPluginIds) {
    // The lambdas outlive the loop, so they copy id; the text it views is a literal and stays
    // valid.
    registry.add(plugins::Plugin{
        .id = std::string(id),
        .describe = [id] { return plugin_info(id); },
        .takes_workspace_root = [](std::string_view) { return false; },
        .execute = [id](const plugins::ToolRequest& request) { return execute_call(id, request); },
    });
  }
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("mcp_host_status", [] { return mcp_host::mcp_host_status(); });
  table.add("mcp_host_list_tools", [](std::string app_id) { return mcp_host::mcp_host_list_tools(app_id); },
            arg<std::string>("appId"));
  table.add(
      "mcp_host_call",
      [](std::string app_id, std::string tool, codec::Value arguments) {
        return mcp_host::host_call(app_id, tool, codec::to_plain_json(arguments), effect_of(app_id, tool));
      },
      arg<std::string>("appId"), arg<std::string>("tool"), arg<codec::Value>("arguments"));
  table.add("mcp_host_shutdown", [](std::string app_id) { return mcp_host::mcp_host_shutdown(app_id); },
            arg<std::string>("appId"));
  table.add(
      "tessel_call",
      [](std::string app_id, std::string tool, codec::Value arguments) {
        // Uses the same host function as an agent's call, but "open" is not turned into an attach
        // here.
        return mcp_host::tessel_call_core(app_id, tool, codec::to_plain_json(arguments), effect_of(app_id, tool));
      },
      arg<std::string>("appId"), arg<std::string>("tool"), arg<codec::Value>("arguments"));
}

}  // namespace quillmere::tessel_dispatch
