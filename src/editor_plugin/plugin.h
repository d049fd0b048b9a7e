// The editor plugin ("thimraeditor") as the plugin registry and the tool dispatcher see it: its
// descriptor, the dispatch of one call by tool name with the user's per-agent switches, and its
// answer to "which workspace files did this call change".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "editor_plugin/sandbox.h"
#include "editor_plugin/tool_table.h"
#include "plugins/plugin.h"
#include "plugins/registry.h"

namespace quillmere::editor_plugin {

inline constexpr std::string_view kPluginId = "thimraeditor";

// A new descriptor on every call: the listed tools of the table, in catalogue order.
plugins::PluginInfo plugin_info(const ToolTable& table = tool_table());

// Runs one call. The user's switch for the tool is asked first; then the tool of the table, a
// fixed refusal for the tools that only the chat's tool loop runs, or "Unknown tool: {name}".
// `sandbox` is present only when the call carries both an agent id and a session id.
plugins::Outcome execute_tool(std::string_view tool_name, const Params& params,
                              const std::optional<SandboxContext>& sandbox, const std::optional<std::string>& agent_id,
                              const ToolTable& table = tool_table(), std::stop_token stop = {});

// The refusal of a tool that only the chat's tool loop runs (the shell, the previews, the cards),
// or none for any other name.
std::optional<std::string_view> loop_only_refusal(std::string_view tool_name);

// The agent's switch for a tool in its plugin_bindings.json ("tool_overrides.<tool>.enabled"
// of the first "thimraeditor" binding): none when nothing can be read, else false only for the
// boolean false.
std::optional<bool> tool_enabled_for_agent(const std::optional<std::string>& agent_id, std::string_view tool_name);
// The agent's shell switch ("config.workspace_shell_enabled"): true unless it is the boolean false.
bool workspace_shell_enabled_for_agent(const std::optional<std::string>& agent_id);
bool workspace_shell_enabled_from_config(const std::optional<nlohmann::json>& config);

// The workspace entries a successful call changed, by the tool's ChangeRule.
workspace_v1::ToolFileChanges files_changed(const ToolTable& table, const plugins::ChangeQuery& query);

plugins::Plugin plugin();
void register_plugins(plugins::PluginRegistry& registry);

}  // namespace quillmere::editor_plugin
