/*
 * Turns a compact table of command names into permission manifests and answers whether a
 * permission lets a command through. Each command yields an "allow-" and a "deny-" permission,
 * whose identifiers use dashes where the command has underscores. The table is built once, on
 * first use, and is only read after that. A lookup goes from the plugin's name to its manifest
 * key, then to the identifier, then to the commands listed there, and a miss at any step means no.
 */
#include "desktop_shell/permission_manifests.h"

#include <initializer_list>

namespace quillmere::desktop_shell {

namespace {

// One row of the source table. A new command goes into `commands`, which creates its two
// permissions; it is granted by default only if its "allow-" identifier is also added to
// `defaults`.
struct ManifestData {
  // Must match what manifest_key returns for the plugin, or permission_allows will not find the
  // row. The "core" row is an exception: manifest_key does not produce that key, and the row only
  // groups the default sets of others.
  std::string_view key;
  // Spelled as the page calls them, with underscores. The list may be empty, as for "core", and
  // then no permissions are made.
  std::initializer_list<std::string_view> commands;
  std::initializer_list<std::string_view> defaults;  // in declared order
};

// The shell's modules and plugins, with their commands and default sets.
const ManifestData kManifests[] = {
    {"autostart", {"disable", "enable", "is_enabled"}, {"allow-enable", "allow-disable", "allow-is-enabled"}},
    {"core",
     {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
      "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", "toolkit_version", "version"},
     {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at", "allow-items",
      "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
      "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
      "allow-set-checked", "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
      "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
      "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
      "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"core:window",
     {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
      "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
      "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
      "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
      "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
      "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
      "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
      "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
      "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
      "toggle_maximize", "unmaximize", "unminimize"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position", "allow-inner-size",
      "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized", "allow-is-focused",
      "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
      "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
      "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier", "allow-internal-toggle-maximize"}},
    {"dialog", {"open", "save"}, {"allow-message", "allow-save", "allow-open"}},
    {"log", {"log"}, {"allow-log"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// Turns a command name into the form used in identifiers: "emit_to" becomes "emit-to". Names
// without an underscore come back unchanged.
std::string stem(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// Expands each row into owned strings, since the rows themselves hold only views.
std::map<std::string, PermissionManifest> build() {
  std::map<std::string, PermissionManifest> table;
  for (const auto& m : kManifests) {
    PermissionManifest manifest;
    PermissionSet set{.identifier = "default", .description = "", .members = {}};
    // Copied as written and in order, without checking that the identifiers exist. A misspelt
    // default is therefore not noticed here. Entries such as "core:path:default" name another
    // manifest's set, not a permission of this one.
    for (auto d : m.defaults) set.members.emplace_back(d);
    manifest.default_set = std::move(set);
    // Adds both permissions for one command. For "emit_to", "allow-emit-to" lists emit_to as
    // allowed and "deny-emit-to" lists it as denied. Only the identifier is changed to dashes; the
    // command keeps its spelling, because permission_allows compares it exactly.
    auto add = [&](std::string_view id_stem, std::string_view command) {
      const std::string s = stem(id_stem);
      manifest.permissions["allow-" + s] = Permission{"allow-" + s, {std::string(command)}, {}};
      manifest.permissions["deny-" + s] = Permission{"deny-" + s, {}, {std::string(command)}};
    };
    for (auto c : m.commands) add(c, c);
    // The three dialog permissions all stand for the single command "message", so "allow-ask" lets
    // "message" through and there is no "ask" to allow. That command is not in the row's list, so
    // its permissions, including the default "allow-message", come from here.
    if (m.key == "dialog")
      for (auto alias : {"ask", "confirm", "message"}) add(alias, "message");
    // emplace keeps the first entry when a key occurs twice, so a plugin must have all its
    // commands in one row.
    table.emplace(std::string(m.key), std::move(manifest));
  }
  return table;
}

}  // namespace

// The first call builds the table, and C++ makes the other threads wait for it. The reference
// stays good until the program exits, so callers may keep pointers into it.
const std::map<std::string, PermissionManifest>& permission_manifests() {
  static const std::map<std::string, PermissionManifest> table = build();
  return table;
}

// Maps a plugin's name to its key: "dialog" stays "dialog", and "path" becomes "core:path". An
// unknown name also gets the prefix and then simply is not found. A new plugin whose key has no
// "core:" must be added to this list as well as to the table.
std::string manifest_key(std::string_view plugin) {
  for (std::string_view own : {"autostart", "dialog", "log", "updater"})
    if (plugin == own) return std::string(plugin);
  return "core:" + std::string(plugin);
}

// Tests one permission against one command: "event" with "allow-emit-to" and "emit_to" gives true,
// while the command "emit-to" gives false. Sets are not expanded, so the identifier "default"
// gives false; the caller has to go through the set's members itself.
bool permission_allows(std::string_view plugin, std::string_view identifier, std::string_view command) {
  const auto& table = permission_manifests();
  auto m = table.find(manifest_key(plugin));
  if (m == table.end()) return false;
  auto p = m->second.permissions.find(std::string(identifier));
  if (p == m->second.permissions.end()) return false;
  // Deny is looked at first, so it would win in a permission that listed a command on both sides.
  // The permissions built here fill only one side.
  for (const auto& c : p->second.deny)
    if (c == command) return false;
  for (const auto& c : p->second.allow)
    if (c == command) return true;
  // False covers both a denied command and one the permission does not mention. A caller that
  // needs to tell them apart has to read the permission's lists.
  return false;
}

}  // namespace quillmere::desktop_shell
