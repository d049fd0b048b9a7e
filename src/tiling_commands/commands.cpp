/*
 * Connects the page's tiling commands to the functions that carry them out. Commands that may wait
 * are posted to the blocking pool together with their Reply and answered from there; the wizard
 * flag is set directly in its handler.
 */
#include "tiling_commands/commands.h"

#include <unistd.h>

#include "app/application.h"
#include "app/reply.h"
#include "tiling_commands/supervisor.h"
#include "tiling_commands/tiling.h"

namespace quillmere::tiling_commands {

namespace {

// Every tiling command waits on the bus and on gsettings: it answers from the blocking pool.
template <class Work>
void answer_from_blocking_pool(app::Reply reply, Work work) {
  // The job owns the reply and the work, since the handler may have returned before it runs.
  app::blocking_pool().post([reply = std::move(reply), work = std::move(work)]() mutable {
    auto result = work();
    // A result with has_value is rejected with its error or unwrapped before conversion; other
    // types are converted as they are.
    if constexpr (requires { result.has_value(); }) {
      if (!result) return reply.reject(result.error());
      reply.finish(nlohmann::json(to_json(*result)));
    } else {
      reply.finish(nlohmann::json(to_json(result)));
    }
  });
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace

void register_commands(app::CommandTable& table) {
  table.add(
      "tiling_apply_default",
      [](app::Reply reply, std::string side, bool animate) {
        // The arguments are captured by copy because the handler's parameters do not last until
        // the job runs.
        answer_from_blocking_pool(std::move(reply), [side, animate] { return tiling_apply_default(side, animate, own_pid()); });
      },
      app::reply(), app::arg<std::string>("hubSide"), app::arg<bool>("animate"));
  table.add(
      "tiling_tile_spawned",
      [](app::Reply reply, std::string label) {
        answer_from_blocking_pool(std::move(reply), [label] { return tiling_tile_spawned(label, own_pid()); });
      },
      app::reply(), app::arg<std::string>("label"));
  // Takes no Reply and skips the pool: it only logs and stores an atomic flag.
  table.add("set_onboarding_wizard_active", [](bool active) { set_onboarding_wizard_active(active); },
            app::arg<bool>("active"));
  table.add(
      "tiling_extension_state",
      [](app::Reply reply) { answer_from_blocking_pool(std::move(reply), [] { return tiling_extension_state(); }); },
      app::reply());
  table.add(
      "tiling_extension_set_enabled",
      [](app::Reply reply, bool enabled) {
        answer_from_blocking_pool(std::move(reply), [enabled] { return tiling_extension_set_enabled(enabled); });
      },
      app::reply(), app::arg<bool>("enabled"));
}

}  // namespace quillmere::tiling_commands
