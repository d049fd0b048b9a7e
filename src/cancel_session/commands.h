// The commands of the abort registry.
#pragma once

#include <string>

#include "app/command_table.h"
#include "cancel_session/abort_registry.h"

namespace quillmere::cancel_session {

inline void register_commands(app::CommandTable& table) {
  using app::arg;
  table.add("cancel_chat_session", [](std::string request_id) { cancel_chat_session(request_id); },
            arg<std::string>("requestId"));
}

}  // namespace quillmere::cancel_session
