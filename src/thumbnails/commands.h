// The thumbnail cache's UI commands, registered into the application's command table; the program
// registers them through register_commands (src/program/modules.cpp).
//
//   get_thumbnail_path {sourcePath, maxWidth?}  the thumbnail's path as text (maxWidth 400 when
//                                               absent or null), made on first use
//   purge_thumbnail_cache {}                    the number of files deleted
//   purge_agent_thumbnails {agentname}          the number of thumbnail files deleted
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/command_args.h"
#include "app/command_table.h"
#include "thumbnails/cache.h"
#include "thumbnails/maintenance.h"
#include "utils/task_guard.h"
#include "utils/utf8.h"

namespace quillmere::thumbnails {

inline constexpr std::uint32_t kDefaultMaxWidth = 400;

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using S = std::string;
  table.add(
      "get_thumbnail_path",
      [](S source, std::optional<std::uint32_t> max_width) {
        return utils::run_guarded([&]() -> Result<std::string> {
          auto thumb = get_or_create_thumbnail(source, max_width.value_or(kDefaultMaxWidth));
          if (!thumb) return fail(thumb.error());
          return utils::utf8_lossy(thumb->native());
        });
      },
      arg<S>("sourcePath"), opt<std::uint32_t>("maxWidth"));
  table.add("purge_thumbnail_cache", [] { return utils::run_guarded([] { return purge_thumbnail_cache(); }); });
  table.add(
      "purge_agent_thumbnails",
      [](S agentname) { return utils::run_guarded([&] { return purge_thumbnails_for_agent(agentname); }); },
      arg<S>("agentname"));
}

}  // namespace quillmere::thumbnails
