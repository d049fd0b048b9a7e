/*
 * Decides whether a window may call a shell plugin command, from fixed tables and the plugin
 * permission manifests. check_plugin_access puts a call through three gates in turn: the key must
 * be in the table, the manifest of its plugin must hold a permission that allows the command, and
 * the window's label must match a pattern. The first gate that fails supplies the refusal text.
 * The tables are constant and nothing is changed by a check.
 */
#include "desktop_shell/capability.h"

#include "desktop_shell/permission_manifests.h"

#include <fnmatch.h>

#include <algorithm>

namespace quillmere::desktop_shell {
namespace {

// Must stay in ascending byte order, because check_plugin_access searches it by halves; a key out
// of place could be missed and its command refused. '_' sorts before the lower-case letters, so
// "set_as_window_menu" comes before "set_as_windows_menu_for_nsapp". A new key also needs a
// manifest permission under the name granting_permission builds, or the second gate refuses it.
// The number beside a key plays no part in the check.
constexpr AllowedCommand kAllowed[] = {
    {"plugin:app|bundle_type", 1},
    {"plugin:app|identifier", 1},
    {"plugin:app|name", 1},
    {"plugin:app|register_listener", 1},
    {"plugin:app|remove_listener", 1},
    {"plugin:app|supports_multiple_windows", 1},
    {"plugin:app|toolkit_version", 1},
    {"plugin:app|version", 1},
    {"plugin:autostart|disable", 1},
    {"plugin:autostart|enable", 1},
    {"plugin:autostart|is_enabled", 1},
    {"plugin:dialog|message", 1},
    {"plugin:dialog|open", 2},
    {"plugin:dialog|save", 1},
    {"plugin:event|emit", 1},
    {"plugin:event|emit_to", 1},
    {"plugin:event|listen", 1},
    {"plugin:event|unlisten", 1},
    {"plugin:image|from_bytes", 1},
    {"plugin:image|from_path", 1},
    {"plugin:image|new", 1},
    {"plugin:image|rgba", 1},
    {"plugin:image|size", 1},
    {"plugin:menu|append", 1},
    {"plugin:menu|create_default", 1},
    {"plugin:menu|get", 1},
    {"plugin:menu|insert", 1},
    {"plugin:menu|is_checked", 1},
    {"plugin:menu|is_enabled", 1},
    {"plugin:menu|items", 1},
    {"plugin:menu|new", 1},
    {"plugin:menu|popup", 1},
    {"plugin:menu|prepend", 1},
    {"plugin:menu|remove", 1},
    {"plugin:menu|remove_at", 1},
    {"plugin:menu|set_accelerator", 1},
    {"plugin:menu|set_as_app_menu", 1},
    {"plugin:menu|set_as_help_menu_for_nsapp", 1},
    {"plugin:menu|set_as_window_menu", 1},
    {"plugin:menu|set_as_windows_menu_for_nsapp", 1},
    {"plugin:menu|set_checked", 1},
    {"plugin:menu|set_enabled", 1},
    {"plugin:menu|set_icon", 1},
    {"plugin:menu|set_text", 1},
    {"plugin:menu|text", 1},
    {"plugin:path|basename", 1},
    {"plugin:path|dirname", 1},
    {"plugin:path|extname", 1},
    {"plugin:path|is_absolute", 1},
    {"plugin:path|join", 1},
    {"plugin:path|normalize", 1},
    {"plugin:path|resolve", 1},
    {"plugin:path|resolve_directory", 1},
    {"plugin:resources|close", 1},
    {"plugin:tray|get_by_id", 1},
    {"plugin:tray|new", 1},
    {"plugin:tray|remove_by_id", 1},
    {"plugin:tray|set_icon", 1},
    {"plugin:tray|set_icon_as_template", 1},
    {"plugin:tray|set_icon_with_as_template", 1},
    {"plugin:tray|set_menu", 1},
    {"plugin:tray|set_show_menu_on_left_click", 1},
    {"plugin:tray|set_temp_dir_path", 1},
    {"plugin:tray|set_title", 1},
    {"plugin:tray|set_tooltip", 1},
    {"plugin:tray|set_visible", 1},
    {"plugin:webview|create_webview_window", 1},
    {"plugin:webview|get_all_webviews", 1},
    {"plugin:webview|internal_toggle_devtools", 1},
    {"plugin:webview|webview_position", 1},
    {"plugin:webview|webview_size", 1},
    {"plugin:window|activity_name", 1},
    {"plugin:window|available_monitors", 1},
    {"plugin:window|center", 1},
    {"plugin:window|close", 1},
    {"plugin:window|current_monitor", 2},
    {"plugin:window|cursor_position", 1},
    {"plugin:window|destroy", 1},
    {"plugin:window|get_all_windows", 1},
    {"plugin:window|hide", 1},
    {"plugin:window|inner_position", 1},
    {"plugin:window|inner_size", 2},
    {"plugin:window|internal_toggle_maximize", 1},
    {"plugin:window|is_always_on_top", 1},
    {"plugin:window|is_closable", 1},
    {"plugin:window|is_decorated", 1},
    {"plugin:window|is_enabled", 1},
    {"plugin:window|is_focused", 1},
    {"plugin:window|is_fullscreen", 1},
    {"plugin:window|is_maximizable", 1},
    {"plugin:window|is_maximized", 2},
    {"plugin:window|is_minimizable", 1},
    {"plugin:window|is_minimized", 1},
    {"plugin:window|is_resizable", 1},
    {"plugin:window|is_visible", 1},
    {"plugin:window|maximize", 1},
    {"plugin:window|minimize", 1},
    {"plugin:window|monitor_from_point", 1},
    {"plugin:window|outer_position", 2},
    {"plugin:window|outer_size", 2},
    {"plugin:window|primary_monitor", 1},
    {"plugin:window|scale_factor", 1},
    {"plugin:window|scene_identifier", 1},
    {"plugin:window|set_always_on_top", 1},
    {"plugin:window|set_focus", 1},
    {"plugin:window|set_ignore_cursor_events", 1},
    {"plugin:window|set_max_size", 1},
    {"plugin:window|set_min_size", 1},
    {"plugin:window|set_position", 1},
    {"plugin:window|set_size", 1},
    {"plugin:window|set_title", 1},
    {"plugin:window|show", 1},
    {"plugin:window|start_dragging", 1},
    {"plugin:window|start_resize_dragging", 1},
    {"plugin:window|theme", 1},
    {"plugin:window|title", 1},
    {"plugin:window|unmaximize", 1},
    {"plugin:window|unminimize", 1},
};

// Patterns without '*' match just the label itself. The editor window needs both of its entries:
// "thimraeditor-window:*" covers "thimraeditor-window:2" but not the bare "thimraeditor-window",
// and "thimraeditor-window2" matches neither.
constexpr std::string_view kWindows[] = {
    "agents-window", "main", "settings-window", "thimracalendar-window", "thimraeditor-window",
    "thimraeditor-window:*",
};

bool window_covered(std::string_view label) {
  std::string text(label);
  for (std::string_view pattern : kWindows) {
    // fnmatch returns 0 for a match and compares the whole label, not a part of it. Without flags
    // '*' also matches '/' and a leading dot. Other results, errors included, count as no match,
    // so the window stays uncovered.
    if (fnmatch(std::string(pattern).c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // Splits at the first bar; a further one stays in the command, so "plugin:a|b|c" gives {a, b|c}.
  std::size_t bar = name.find('|');
  // An empty plugin or command makes the name invalid: "plugin:|open" has the bar at 0,
  // "plugin:dialog|" has nothing after it.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return PluginCommand{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

// The span points into static data and stays valid for the life of the program.
std::span<const AllowedCommand> allowed_commands() { return kAllowed; }

std::span<const std::string_view> capability_windows() { return kWindows; }

// "start_resize_dragging" becomes "allow-start-resize-dragging". The plugin is not part of the
// name, so the same id can occur for several plugins and the manifest lookup has to be given the
// plugin as well.
std::string granting_permission(std::string_view command) {
  std::string id = "allow-";
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

Status check_plugin_access(std::string_view key, std::string_view window_label) {
  // Finds the first key not less than the one asked for. For a key that is absent this is its next
  // neighbour or the end, so both must be ruled out: "plugin:window|set_sizes" lands on
  // "plugin:window|set_title" and is not listed. string_view compares as unsigned bytes, the order
  // the table is kept in.
  auto it = std::lower_bound(std::begin(kAllowed), std::end(kAllowed), key,
                             [](const AllowedCommand& a, std::string_view k) { return a.key < k; });
  bool listed = it != std::end(kAllowed) && it->key == key;
  if (!listed) {
    return fail(std::string(key) + " not allowed: no permission of the capability \"" + std::string(kCapabilityId) +
                "\" grants it");
  }
  // The granting permission must exist in the plugin's manifest and allow the command.
  if (auto cmd = parse_plugin_command(key); !cmd || !permission_allows(cmd->plugin, granting_permission(cmd->command), cmd->command)) {
    return fail(std::string(key) + " not allowed: no permission manifest of the shell allows it");
  }
  // Tested last, so a window outside the patterns learns of its own refusal only for a command
  // that is otherwise allowed.
  if (!window_covered(window_label)) {
    return fail(std::string(key) + " not allowed on window \"" + std::string(window_label) +
                "\": the capability \"" + std::string(kCapabilityId) + "\" does not cover it");
  }
  return {};
}

}  // namespace quillmere::desktop_shell
