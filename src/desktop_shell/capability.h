// The one capability of the application: which shell plugin commands ("plugin:<plugin>|<command>")
// the windows of the front end may call. It is fixed data, already resolved: 118 allowed keys, each
// with the permission that grants it (a few granted twice), all for the same six window-label
// patterns; nothing is denied and there are no scopes. The program's own commands are never
// checked against it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::desktop_shell {

inline constexpr std::string_view kCapabilityId = "default";

struct PluginCommand {
  std::string plugin;   // "window" (a core module without its "core:" prefix) or "dialog", ...
  std::string command;  // "set_size"
};

// "plugin:window|set_size" -> {window, set_size}; nullopt for any other name.
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

struct AllowedCommand {
  std::string_view key;   // "plugin:window|set_size"
  int entries;            // 1, or 2 where two references of the capability grant the command
};

// The allowed keys in ascending byte order.
std::span<const AllowedCommand> allowed_commands();

// The window-label patterns of the capability, in ascending byte order.
std::span<const std::string_view> capability_windows();

// The permission that grants a command: "allow-" + the command with "_" written as "-".
std::string granting_permission(std::string_view command);

// Whether the window labelled `window_label` may call the plugin command `key`. The error is the
// refusal text the page receives.
Status check_plugin_access(std::string_view key, std::string_view window_label);

}  // namespace quillmere::desktop_shell
