/*
 * Keeps the plugins as shared pointers to const objects under one mutex and answers look-ups with
 * copies of those pointers. Descriptions are built after the lock is released, so a describe
 * function may itself use the registry. The free functions apply the visibility rules on top of
 * find and all, which ignore visibility.
 */
#include "plugins/registry.h"

#include <algorithm>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "plugins/sandboxed_fs.h"
#include "plugins/voicevideo.h"

namespace quillmere::plugins {

void PluginRegistry::add(Plugin plugin) {
  auto shared = std::make_shared<const Plugin>(std::move(plugin));
  std::lock_guard lock(mutex_);
  for (auto& slot : plugins_) {
    if (slot->id == shared->id) {
      // The new plugin takes the old one's place, so its registration order is kept; callers still
      // holding the old pointer finish with the old object.
      slot = std::move(shared);
      return;
    }
  }
  plugins_.push_back(std::move(shared));
}

// Matches own ids only: passing an alias removes nothing.
void PluginRegistry::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase_if(plugins_, [&](const auto& p) { return p->id == id; });
}

std::shared_ptr<const Plugin> PluginRegistry::find(std::string_view id_or_alias) const {
  std::lock_guard lock(mutex_);
  // Own ids first, so that an alias can never hide another plugin's id.
  for (const auto& p : plugins_) {
    if (p->id == id_or_alias) return p;
  }
  // If two plugins share an alias, the one registered first wins.
  for (const auto& p : plugins_) {
    if (std::find(p->aliases.begin(), p->aliases.end(), id_or_alias) != p->aliases.end()) return p;
  }
  return nullptr;
}

std::vector<std::shared_ptr<const Plugin>> PluginRegistry::all() const {
  std::vector<std::shared_ptr<const Plugin>> out;
  {
    std::lock_guard lock(mutex_);
    // Only pointers are copied under the lock; the sorting needs no lock.
    out = plugins_;
  }
  const auto& order = registry_order();
  // An id missing from the order gets the list's size as rank: "web-search" ranks 3, an unlisted
  // id 13. Equal ranks keep registration order because the sort is stable.
  auto rank = [&](const std::shared_ptr<const Plugin>& p) {
    return std::find(order.begin(), order.end(), p->id) - order.begin();
  };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return out;
}

PluginRegistry& plugin_registry() {
  static PluginRegistry registry;
  return registry;
}

const std::vector<std::string_view>& registry_order() {
  static const std::vector<std::string_view> order = {
      "thimraeditor", "onlyoffice",        "media-generation", "web-search", "vision",
      "voice-video-calls", "mind-control", "desktop-assistant", "thunderbird", "task-manager",
      "wordtessel",   "gridtessel",        "pdftessel",
  };
  return order;
}

std::vector<PluginInfo> registered_plugins() {
  std::vector<PluginInfo> out;
  for (const auto& p : plugin_registry().all()) {
    // A plugin without a description is skipped, since calling an empty std::function throws.
    if (p->visibility == PluginVisibility::Listed && p->describe) out.push_back(p->describe());
  }
  return out;
}

std::optional<PluginInfo> plugin_info_for(std::string_view plugin_id) {
  auto p = plugin_registry().find(plugin_id);
  if (!p || !p->describe) return std::nullopt;
  return p->describe();
}

PluginInfo memory_plugin_info() {
  return PluginInfo{
      .id = "memory",
      .name = "Agent Memory",
      .version = "1.0.0",
      .plugin_type = PluginType::BuiltIn,
      .tools = {
          {"memory_search",
           "Search YOUR long-term memory of past conversations with the user across all workspaces",
           ToolCategory::Read, false, "read_only", false},
          {"memory_read", "Read one memory entry's full content and its linked entities/relations", ToolCategory::Read,
           false, "read_only", false},
      }};
}

Result<PluginInfo> plugin_get_info(std::string_view plugin_id) {
  auto p = plugin_registry().find(plugin_id);
  // An internal plugin gets the same answer as an unknown id, so the page cannot tell that it
  // exists.
  if (!p || !p->describe || p->visibility == PluginVisibility::Internal)
    return fail(fmt::format("Unknown plugin: {}", plugin_id));
  return p->describe();
}

void register_plugins(PluginRegistry& registry) {
  registry.add(sandboxed_fs::plugin());
  // It has no execute, so a call that the intercept does not take is answered "Unknown plugin:
  // memory".
  registry.add(Plugin{.id = "memory", .visibility = PluginVisibility::Internal, .describe = &memory_plugin_info});
  registry.add(Plugin{.id = "voice-video-calls",
                      .aliases = {"voice-video"},
                      .describe = &voicevideo::plugin_info,
                      .execute = [](const ToolRequest&) -> Outcome {
                        // Having an execute at all is what gives the agent this reason instead of
                        // "Unknown plugin".
                        return {ToolCategory::Read, fail("Voice & Video Calls is UI-only")};
                      }});
}

}  // namespace quillmere::plugins
