// The shell's own plugin commands, called by pages as "plugin:<plugin>|<command>". Every call is
// first checked against the capability for the calling window; a refused call runs nothing. The
// commands served here:
//   app:       name, version, identifier, toolkit_version, supports_multiple_windows, bundle_type
//   event:     emit {event, payload} to every page; emit_to {target, event, payload} to one window
//   window:    the commands WindowControl serves, on args.label or else the calling window
//   webview:   create_webview_window (options in window_config.h)
//   path:      the commands of path_commands.h
//   dialog:    open / save {options: {title, defaultPath, filters: [{name, extensions}], directory,
//              multiple}} -> null (cancelled), a path, or a list of paths (multiple);
//              message {message, title, kind: info|warning|error, buttons: Ok|OkCancel|YesNo} -> bool
//   autostart: enable, disable, is_enabled
// Other commands the capability allows are answered with an error saying they are not available.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/command_call.h"
#include "desktop_shell/autostart.h"
#include "desktop_shell/capability.h"
#include "desktop_shell/file_dialogs.h"
#include "desktop_shell/window_config.h"
#include "utils/result.h"

namespace quillmere::desktop_shell {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Runs one "window" command on the window labelled `label`.
  virtual Result<nlohmann::json> window_command(std::string_view label, std::string_view command,
                                                const nlohmann::json& args) = 0;
  // Opens a window; an error when its label is taken.
  virtual Status create_window(const WindowConfig& config) = 0;
  // Delivers an event to the pages of one window only.
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
};

struct ShellPluginDeps {
  app::AppHandle* events = nullptr;
  WindowControl* windows = nullptr;
  FileDialogs* dialogs = nullptr;
  const Autostart* autostart = nullptr;
};

class ShellPlugins {
 public:
  explicit ShellPlugins(ShellPluginDeps deps) : deps_(deps) {}

  // Answers the call exactly once (dialogs answer when the user has chosen).
  void handle(std::string_view name, const nlohmann::json& args, std::string_view caller_label,
              app::Responder respond);

 private:
  void handle_dialog(const PluginCommand& cmd, const nlohmann::json& args, app::Responder respond);
  Result<nlohmann::json> handle_sync(const PluginCommand& cmd, const nlohmann::json& args,
                                     std::string_view caller_label);

  ShellPluginDeps deps_;
};

}  // namespace quillmere::desktop_shell
