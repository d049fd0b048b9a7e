// The three companion apps as built-in plugins ("wordtessel", "gridtessel", "pdftessel") and the
// page's commands for their MCP servers. An agent's call passes the permission gate, then runs on
// the app: `open` attaches its live window, every other tool goes to the live window when the app
// is attached, else to its headless server.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "base/result.h"
#include "plugins/registry.h"

namespace quillmere::tessel_dispatch {

// Runs one tool of the app with parameters the gate returned (blocking; not on the GTK thread).
// A top-level "agentname" is not passed on.
Result<nlohmann::json> execute_tessel_tool_blocking(const std::string& app_id, const std::string& native_tool,
                                                    const nlohmann::json& parameters);

// One agent's call of a companion tool as the dispatcher hands it over.
plugins::Outcome execute_call(std::string_view plugin_id, const plugins::ToolRequest& request);

void register_plugins(plugins::PluginRegistry& registry);
// mcp_host_status, mcp_host_list_tools, mcp_host_call, mcp_host_shutdown and tessel_call.
void register_commands(app::CommandTable& table);

}  // namespace quillmere::tessel_dispatch
