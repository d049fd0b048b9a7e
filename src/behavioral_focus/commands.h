// The focus settings' UI commands, registered into the application's command table; the program
// registers them through register_commands (src/program/modules.cpp).
#pragma once

#include <optional>
#include <string>

#include "app/command_args.h"
#include "app/command_table.h"
#include "behavioral_focus/focus.h"
#include "layout/data_folders.h"

namespace quillmere::behavioral_focus {

// The commands that load, save or reset look up the data directory on each call and return its
// error if that fails; the default text needs no directory.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using S = std::string;
  // An absent custom text is a success without a value. So is an invalid app mode, which
  // load_custom_focus treats as having no text; save and reset report it as an error.
  table.add(
      "app_focus_load",
      [](S mode) -> Result<std::optional<S>> {
        auto data = layout::DataDir::locate();
        if (!data) return fail(data.error());
        return load_custom_focus(*data, mode);
      },
      arg<S>("appMode"));
  table.add(
      "app_focus_save",
      [](S mode, S content) -> Status {
        auto data = layout::DataDir::locate();
        if (!data) return fail(data.error());
        return save_custom_focus(*data, mode, content);
      },
      arg<S>("appMode"), arg<S>("content"));
  table.add(
      "app_focus_reset",
      [](S mode) -> Status {
        auto data = layout::DataDir::locate();
        if (!data) return fail(data.error());
        return reset_custom_focus(*data, mode);
      },
      arg<S>("appMode"));
  table.add("app_focus_default", [](S mode) { return default_app_focus(mode); }, arg<S>("appMode"));
}

}  // namespace quillmere::behavioral_focus
