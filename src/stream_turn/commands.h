// send_chat_message_with_tools_stream: the streamed chat turn behind the chat-turn wrapper of the
// provider registry (cancellable by its request id, answered at once on a cancel, the turn's
// deltas muted from then on). The turn runs on after its page goes away and stores its final
// answer then (stream_turn.h).
#pragma once

#include "app/command_table.h"

namespace quillmere::stream_turn {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::stream_turn
