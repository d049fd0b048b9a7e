// The desktop assistant plugin ("desktop-assistant") as the plugin registry and the tool
// dispatcher see it: its description with the tools built, the dispatch of one call by tool name
// after the user's per-agent switch, and the two calls the dispatcher serves before the plugin
// (run_command, with its run events, and a launch_app of one of the program's own windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop_assistant/frame.h"
#include "plugins/plugin.h"
#include "utils/api_response.h"
#include "plugins/registry.h"

namespace quillmere::desktop_assistant {

plugins::PluginInfo plugin_info();

// What a tool handler gets of its call.
struct CallContext {
  const json& params;
  std::optional<std::string> agent_id;
  std::optional<std::string> session_id;
  // Present when the call carries both an agent id and a session id.
  std::optional<Session> session;
  app::AppHandle* app = nullptr;
  // The user's approval of this call on its card, when the card gave one.
  std::optional<utils::ApprovalProof> approval;
  std::stop_token stop;
};

// Runs one call: the user's switch first, then the tool's handler, or "Unknown tool: {name}".
plugins::Outcome execute_tool(std::string_view tool_name, const CallContext& ctx);

// The calls the dispatcher serves before the plugin is asked: run_command (announced with
// "run-command-started", its output streamed as "run-output-<call id>") and a launch_app that
// names an internal surface. None for any other call.
std::optional<plugins::Outcome> intercept(const plugins::ToolRequest& request);

plugins::Plugin plugin();
void register_plugins(plugins::PluginRegistry& registry);

}  // namespace quillmere::desktop_assistant
