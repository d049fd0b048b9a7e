// The UI commands of compaction, handoffs and titles; the program registers them through
// register_commands (src/program/modules.cpp).
#pragma once

#include <exception>
#include <string>

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "compaction/compact_session.h"
#include "compaction/handoff_read.h"
#include "compaction/session_title.h"

namespace quillmere::compaction {

// Ties three UI command names to their functions and names the request field that fills each
// argument. The first two pass the function itself; the title command needs a lambda, which turns
// the app handle into an event callback.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("compact_session", &compact_session, arg<ivra_chat::CompactSessionRequest>("req"));
  table.add("read_session_handoff", &read_session_handoff, arg<ivra_chat::ReadSessionHandoffRequest>("req"));
  table.add(
      "generate_session_title",
      [](app::AppHandlePtr handle, std::string session_id) -> Status {
        // compact_session and read_session_handoff run inside chat_store::guarded; here the catch
        // does that work and turns an exception into a failed Status.
        try {
          return generate_session_title(
              [&](std::string_view name, const nlohmann::json& payload) {
                // Without a handle the event is dropped.
                if (handle) handle->emit(name, payload);
              },
              session_id);
        } catch (const std::exception& e) {
          return fail(fmt::format("generate_session_title join failed: {}", e.what()));
        }
      },
      app::app_handle(), arg<std::string>("sessionId"));
}

}  // namespace quillmere::compaction
