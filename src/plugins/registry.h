// The plugin registry: a fixed list of the built-in plugins in a fixed order, and the lookup of
// one description by id or alias. Each plugin module hands in its own description operation
// when it is built (provide_plugin_description); the registry calls it on every lookup, so a
// description is never cached. A plugin that is not built yet has no description: the list
// leaves it out and the lookup does not know it.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "plugins/records.h"

namespace quillmere::plugins {

// The ids of the registry's list, in its order.
const std::vector<std::string_view>& registry_order();

// Sets the description operation of the plugin with this id (one of registry_order(), or a
// companion-app id; the operation is asked with the id).
void provide_plugin_description(std::string_view plugin_id, std::function<PluginInfo()> describe);
// Removes it again (for tests).
void withdraw_plugin_description(std::string_view plugin_id);

// The descriptions of the built plugins in registry order (neither "memory" nor "sandboxed-fs").
std::vector<PluginInfo> registered_plugins();

// One description by id, compared byte for byte; aliases answer the plugin's own id.
std::optional<PluginInfo> plugin_info_for(std::string_view plugin_id);

// The memory plugin's description (its two read tools).
PluginInfo memory_plugin_info();

// The lookup of the plugin_get_info command: plugin_info_for without "memory"; an unknown id is
// "Unknown plugin: {id}".
Result<PluginInfo> plugin_get_info(std::string_view plugin_id);

}  // namespace quillmere::plugins
