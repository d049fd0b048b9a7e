// The text-to-dialogue commands, run on a worker of the blocking pool (the table's asynchronous
// mode). The program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "elevenlabs_ttd/dialogue.h"

namespace quillmere::elevenlabs_ttd {

inline void register_commands(app::CommandTable& table) {
  table.add("dialogue_ws_open", &dialogue_ws_open, app::app_handle(), app::arg<DialogueWsOpenArgs>("args"));
  table.add("dialogue_ws_send", &dialogue_ws_send, app::arg<DialogueWsSendArgs>("args"));
  table.add("dialogue_ws_close", &dialogue_ws_close, app::arg<DialogueWsCloseArgs>("args"));
}

}  // namespace quillmere::elevenlabs_ttd
