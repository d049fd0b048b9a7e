// The page's two editor-settings commands. A body that throws answers "{command} join failed: {e}".
#pragma once

#include <exception>
#include <string>

#include "app/command_table.h"
#include "codec/nlohmann_bridge.h"
#include "editor_settings/editor_settings.h"

namespace quillmere::editor_settings {

// Passes the body's result through, or turns a std::exception into an error of the same result
// type, so one wrapper serves both the reading Result and the writing Status. Writing can throw,
// for one, when dump meets a string that is not UTF-8.
template <class F>
auto guarded(const char* command, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string(command) + " join failed: " + e.what());
  }
}

inline void register_commands(app::CommandTable& table) {
  table.add("read_editor_settings", [] { return guarded("read_editor_settings", [] { return read_editor_settings(); }); });
  table.add(
      "write_editor_settings",
      [](codec::Value patch) {
        return guarded("write_editor_settings", [&] { return write_editor_settings(codec::to_plain_json(patch)); });
      },
      app::arg<codec::Value>("patch"));
}

}  // namespace quillmere::editor_settings
