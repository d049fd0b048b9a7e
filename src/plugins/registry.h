// The plugin registry: the plugins the program's modules registered (plugin.h), the look-up of
// one by id or alias, the page's list of descriptions, and the description look-ups of the two
// plugin commands. Nothing is cached: a description is built by its plugin on every look-up.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "plugins/plugin.h"
#include "plugins/records.h"

namespace quillmere::plugins {

class PluginRegistry {
 public:
  // Adds a plugin, replacing any registered under the same id (registering again is harmless).
  void add(Plugin plugin);
  // Takes the plugin with this id out (tests; a module that unloads).
  void remove(std::string_view id);
  // The plugin whose id is this one, else the one that has it as an alias; compared byte for
  // byte. A caller keeps the plugin alive while it uses it, even if it is replaced meanwhile.
  std::shared_ptr<const Plugin> find(std::string_view id_or_alias) const;
  // Every registered plugin: those of the page's list order first, in that order, then the
  // others in the order they were registered.
  std::vector<std::shared_ptr<const Plugin>> all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const Plugin>> plugins_;  // in registration order
};

// The process's registry, filled from the module list when the command table is built.
PluginRegistry& plugin_registry();

// The order of the page's plugin list, by plugin id. It only orders: a plugin is in the list once
// its module registers it with a description, and a listed plugin missing here comes after these.
const std::vector<std::string_view>& registry_order();

// The descriptions of the listed plugins (PluginVisibility::Listed), in list order.
std::vector<PluginInfo> registered_plugins();

// One description by id or alias (every visibility); the description carries the plugin's own id.
std::optional<PluginInfo> plugin_info_for(std::string_view plugin_id);

// The memory plugin's description (its two read tools).
PluginInfo memory_plugin_info();

// The look-up of the plugin_get_info command: plugin_info_for without the internal plugins; an
// unknown id is "Unknown plugin: {id}".
Result<PluginInfo> plugin_get_info(std::string_view plugin_id);

// The plugins this module serves itself: the sandboxed file tools ("sandboxed-fs", not listed),
// the memory plugin's description ("memory", internal; its tools are not built yet) and the
// UI-only voice and video calls ("voice-video-calls", alias "voice-video", described in
// voicevideo.h).
void register_plugins(PluginRegistry& registry);

}  // namespace quillmere::plugins
