#include "shell_tiling/commands.h"

#include "app/application.h"
#include "app/reply.h"
#include "shell_tiling/bridge.h"
#include "window_tracker/gnome.h"

namespace quillmere::shell_tiling {

void register_commands(app::CommandTable& table) {
  // Window tracking on GNOME falls back on the extension's windows.
  window_tracker::set_shell_bridge_source(&windows_for_tracking);
  // Both wait on the session bus: they answer from the blocking pool.
  table.add(
      "tiling_bridge_status",
      [](app::Reply reply) {
        app::blocking_pool().post(
            [reply = std::move(reply)] { reply.finish(nlohmann::json(to_json(bridge_status()))); });
      },
      app::reply());
  table.add(
      "tiling_list_windows",
      [](app::Reply reply) {
        app::blocking_pool().post([reply = std::move(reply)] {
          auto windows = list_windows();
          if (!windows) return reply.reject(windows.error());
          reply.finish(nlohmann::json(to_json(*windows)));
        });
      },
      app::reply());
}

}  // namespace quillmere::shell_tiling
