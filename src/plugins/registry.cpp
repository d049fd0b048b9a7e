#include "plugins/registry.h"

#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "plugins/sandboxed_fs.h"

namespace quillmere::plugins {

namespace {

class Descriptions {
 public:
  void set(std::string_view id, std::function<PluginInfo()> describe) {
    std::lock_guard lock(mutex_);
    map_[std::string(id)] = std::move(describe);
  }
  void erase(std::string_view id) {
    std::lock_guard lock(mutex_);
    map_.erase(std::string(id));
  }
  std::function<PluginInfo()> get(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(std::string(id));
    return it == map_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::function<PluginInfo()>, std::less<>> map_;
};

Descriptions& descriptions() {
  static Descriptions d;
  return d;
}

std::optional<PluginInfo> describe(std::string_view id) {
  auto op = descriptions().get(id);
  if (!op) return std::nullopt;
  return op();
}

// Alias -> the plugin's own id.
std::string_view canonical_id(std::string_view id) {
  if (id == "fal-media") return "media-generation";
  if (id == "internet") return "web-search";
  if (id == "voice-video") return "voice-video-calls";
  return id;
}

}  // namespace

const std::vector<std::string_view>& registry_order() {
  static const std::vector<std::string_view> order = {
      "thimraeditor", "onlyoffice",        "media-generation", "web-search", "vision",
      "voice-video-calls", "mind-control", "desktop-assistant", "thunderbird", "task-manager",
      "wordtessel",   "gridtessel",        "pdftessel",
  };
  return order;
}

void provide_plugin_description(std::string_view plugin_id, std::function<PluginInfo()> describe) {
  descriptions().set(plugin_id, std::move(describe));
}

void withdraw_plugin_description(std::string_view plugin_id) { descriptions().erase(plugin_id); }

std::vector<PluginInfo> registered_plugins() {
  std::vector<PluginInfo> out;
  for (std::string_view id : registry_order()) {
    if (auto info = describe(id)) out.push_back(std::move(*info));
  }
  return out;
}

std::optional<PluginInfo> plugin_info_for(std::string_view plugin_id) {
  if (plugin_id == "memory") return memory_plugin_info();
  if (plugin_id == "sandboxed-fs") return sandboxed_fs::plugin_info();
  const std::string_view id = canonical_id(plugin_id);
  for (std::string_view known : registry_order()) {
    if (known == id) return describe(known);
  }
  return std::nullopt;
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
  std::optional<PluginInfo> info;
  if (plugin_id != "memory") info = plugin_info_for(plugin_id);
  if (!info) return fail(fmt::format("Unknown plugin: {}", plugin_id));
  return std::move(*info);
}

}  // namespace quillmere::plugins
