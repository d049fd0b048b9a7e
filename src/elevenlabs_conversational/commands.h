// The voice-call commands, run on a worker of the blocking pool (the table's asynchronous mode).
// The program registers them through register_commands (src/program/modules.cpp).
#pragma once

#include "app/command_args.h"
#include "app/command_table.h"
#include "elevenlabs_conversational/voice_call.h"

namespace quillmere::elevenlabs_conversational {

inline void register_commands(app::CommandTable& table) {
  table.add("voice_call_start", &voice_call_start, app::arg<StartVoiceCallArgs>("args"));
  table.add("voice_call_end", &voice_call_end);
}

}  // namespace quillmere::elevenlabs_conversational
