// The task-manager plugin ("task-manager") as the plugin registry and the tool dispatcher see it:
// its description with the eleven task and calendar tools, the dispatch of one call by tool name
// (the calling agent is required before anything else), and the two commands with which the user
// reads and sets an agent's task access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/command_table.h"
#include "base/result.h"
#include "codec/value.h"
#include "plugins/plugin.h"
#include "plugins/registry.h"

namespace quillmere::task_plugin {

inline constexpr std::string_view kPluginId = "task-manager";

plugins::PluginInfo plugin_info();

// Runs one call; `app` (may be null) receives the "task-fire" of task_run_now.
plugins::Outcome execute_tool(app::AppHandle* app, std::string_view tool_name, const codec::Value& parameters,
                              const std::optional<std::string>& agent_id);

plugins::Plugin plugin();
void register_plugins(plugins::PluginRegistry& registry);

// task_manager_get_agent_config and task_manager_save_agent_config.
void register_commands(app::CommandTable& table);

}  // namespace quillmere::task_plugin
