// The voice-loop commands: begin, ingest and end a session, and the page's playback reports. The
// program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_table.h"

namespace quillmere::voice_loop {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::voice_loop
