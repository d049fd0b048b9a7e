// Mind control as the rest of the program meets it: the two commands with which the agent's page
// reads and saves a profile, the system-prompt section the profile becomes, and the plugin
// description ("mind-control", no tools) that makes the feature visible in the plugin list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "layout/data_folders.h"
#include "plugins/records.h"
#include "plugins/registry.h"

namespace quillmere::mind_control {

// The agent's rules section; none when the profile is empty or cannot be read, so a damaged
// profile leaves the prompt without it rather than failing the chat.
std::optional<std::string> universal_behavioral_rules_contributor(const layout::DataDir& data,
                                                                  std::string_view agent_id);

plugins::PluginInfo mind_control_plugin_info();

// The description only: a tool call for "mind-control" is answered "Unknown plugin: mind-control".
void register_plugins(plugins::PluginRegistry& registry);

// mind_control_load_profile (agentId) and mind_control_save_profile (agentId, profile).
void register_commands(app::CommandTable& table);

}  // namespace quillmere::mind_control
