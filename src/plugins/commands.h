// The UI commands of the plugin registry and the tool dispatcher; the program registers them
// through register_commands (src/program/modules.cpp).
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/reply.h"
#include "plugins/registry.h"
#include "plugins/tool_calls.h"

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
  // The call runs on a tool-call thread (tool_calls.h), never on the command worker: it may wait
  // on a child for long.
  table.add(
      "plugin_execute_tool",
      [](app::Reply reply, app::AppHandlePtr handle, ToolCall call) {
        run_tool_call(std::move(reply), std::move(handle), std::move(call));
      },
      app::reply(), app::app_handle(), arg<ToolCall>("call"));
}

}  // namespace quillmere::plugins
