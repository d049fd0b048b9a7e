// The read-aloud socket's commands. The program registers them through register_commands
// (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "readaloud_ws/readaloud_ws.h"

namespace quillmere::readaloud_ws {

inline void register_commands(app::CommandTable& table) {
  table.add("readaloud_ws_open", &readaloud_ws_open, app::app_handle(), app::arg<ReadAloudWsOpenArgs>("args"));
  table.add("readaloud_ws_send", &readaloud_ws_send, app::arg<ReadAloudWsSendArgs>("args"));
  table.add("readaloud_ws_close", &readaloud_ws_close, app::arg<ReadAloudWsCloseArgs>("args"));
}

}  // namespace quillmere::readaloud_ws
