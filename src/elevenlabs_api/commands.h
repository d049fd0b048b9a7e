// The voice commands: each runs its blocking call on a worker of the blocking pool (the table's
// asynchronous mode); a call that throws answers "Task panicked: {why}". The program registers
// them through register_commands (src/program/modules.cpp).
#pragma once

#include <exception>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/command_table.h"
#include "elevenlabs_api/calls.h"
#include "media_calls/guarded.h"

namespace quillmere::elevenlabs_api {

inline Result<std::vector<ElevenLabsVoice>> list_voices_command() {
  try {
    return elevenlabs_list_voices_sync();
  } catch (const std::exception& e) {
    return fail(fmt::format("Task panicked: {}", e.what()));
  } catch (...) {
    return fail("Task panicked: unknown failure");
  }
}

inline void register_commands(app::CommandTable& table) {
  using media_calls::add_media_command;
  table.add("elevenlabs_list_voices", &list_voices_command);
  add_media_command<CloneVoiceArgs>(table, "elevenlabs_clone_voice", &elevenlabs_clone_voice_sync, app::arg<CloneVoiceArgs>("args"));
  add_media_command<DesignVoiceArgs>(table, "elevenlabs_design_voice", &elevenlabs_design_voice_sync, app::arg<DesignVoiceArgs>("args"));
  add_media_command<TtsPreviewArgs>(table, "elevenlabs_tts_preview", &elevenlabs_tts_preview_sync, app::arg<TtsPreviewArgs>("args"));
}

}  // namespace quillmere::elevenlabs_api
