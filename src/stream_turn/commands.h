// send_chat_message_with_tools_stream: the streamed chat turn behind the chat-turn runner
// (chat_turn/turn_runner.h), on this module's turn group (cancellable by its request id, answered
// at once on a cancel, the turn's deltas muted from then on; the program's exit cancels it too).
// The turn runs on after its page goes away and stores its final answer then (stream_turn.h).
#pragma once

#include "app/command_table.h"

namespace quillmere::stream_turn {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::stream_turn
