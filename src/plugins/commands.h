// The UI commands of the plugin registry and the tool dispatcher; the program registers them
// through register_commands (src/program/modules.cpp).
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/command_table.h"
#include "plugins/dispatcher.h"
#include "plugins/registry.h"

namespace quillmere::plugins {

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using S = std::string;

  table.add("plugin_list_plugins", []() -> std::vector<PluginInfo> {
    try {
      return registered_plugins();
    } catch (const std::exception&) {
      return {};
    }
  });
  table.add(
      "plugin_get_info",
      [](S id) -> Result<PluginInfo> {
        try {
          return plugin_get_info(id);
        } catch (const std::exception& e) {
          return fail(fmt::format("Task panicked: {}", e.what()));
        }
      },
      arg<S>("pluginId"));
  table.add(
      "plugin_execute_tool",
      [](app::AppHandlePtr handle, ToolCall call) -> ToolResult {
        try {
          return dispatch_tool_call(handle.get(), call);
        } catch (const std::exception& e) {
          return ToolResult{.call_id = call.id, .plugin_id = call.plugin_id, .tool_name = call.tool_name,
                            .category = ToolCategory::Read, .success = false, .result = nullptr,
                            .error = fmt::format("Task panicked: {}", e.what()), .duration_ms = 0};
        }
      },
      app::app_handle(), arg<ToolCall>("call"));
}

}  // namespace quillmere::plugins
