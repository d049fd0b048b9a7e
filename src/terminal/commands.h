// The page's terminal commands and the dev-server list, registered into the application's
// command table; the PTY state is the process's, registered as managed state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "dev_server_registry/dev_server_registry.h"
#include "terminal/pty_registry.h"

namespace quillmere::terminal {

// Manages the same process-wide registry that pty_session_count reads, so both see one set of
// sessions.
inline void register_state(app::ManagedState& state) { state.manage("PTY state (terminals)", process_pty_state()); }

// In each entry the lambda's parameters and the extractors listed after it match by position, so
// adding or reordering one means changing the other too.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using app::state;
  using State = std::shared_ptr<PtyRegistry>;
  using U16 = std::uint16_t;
  using U32 = std::uint32_t;

  table.add(
      "pty_spawn",
      [](State s, app::AppHandlePtr app, std::optional<std::string> cwd, std::optional<U16> cols,
         std::optional<U16> rows) -> Result<nlohmann::json> {
        // An omitted size becomes 80 columns by 24 rows.
        auto id = spawn_pty_session(s, std::move(app), cwd, cols.value_or(80), rows.value_or(24));
        if (!id) return fail(id.error());
        return nlohmann::json{{"id", *id}};
      },
      state<PtyRegistry>("state"), app::app_handle(), opt<std::string>("cwd"), opt<U16>("cols"), opt<U16>("rows"));
  // Success means the data was accepted, not that the program in the terminal has read it.
  table.add(
      "pty_write", [](State s, U32 id, std::string data) { return pty_write(*s, id, data); }, state<PtyRegistry>("state"),
      arg<U32>("id"), arg<std::string>("data"));
  table.add(
      "pty_resize", [](State s, U32 id, U16 cols, U16 rows) { return pty_resize(*s, id, cols, rows); },
      state<PtyRegistry>("state"), arg<U32>("id"), arg<U16>("cols"), arg<U16>("rows"));
  // Has no result to report: an id that is already gone is passed over in silence.
  table.add(
      "pty_kill", [](State s, U32 id) { pty_kill(*s, id); }, state<PtyRegistry>("state"), arg<U32>("id"));
  // Returns kept raw output with its escape sequences; an unknown id is an error.
  table.add(
      "pty_buffered_output", [](State s, U32 id) { return pty_buffered_output(*s, id); }, state<PtyRegistry>("state"),
      arg<U32>("id"));
  table.add("list_dev_servers", [] { return dev_server_registry::list_dev_servers(); });
}

}  // namespace quillmere::terminal
