// The voice output commands: each runs its blocking call on a worker of the blocking pool (the
// table's asynchronous mode) and answers its result record; a call that throws answers the
// failure "Voice TTS task panicked: {why}" (streaming: the command error "Voice TTS stream task
// panicked: {why}", with no closing event). The program registers them through register_commands.
#pragma once

#include <exception>

#include <fmt/format.h>

#include "app/command_args.h"
#include "app/command_table.h"
#include "voice_provider/dispatch.h"
#include "voice_provider/streaming.h"

namespace quillmere::voice_provider {

inline VoiceTtsResult voice_tts_command(VoiceTtsArgs args) {
  try {
    return voice_tts_dispatch(args);
  } catch (const std::exception& e) {
    return VoiceTtsResult::failed(fmt::format("Voice TTS task panicked: {}", e.what()));
  } catch (...) {
    return VoiceTtsResult::failed("Voice TTS task panicked: unknown failure");
  }
}

inline Result<VoiceTtsStreamResult> voice_tts_stream_command(app::AppHandlePtr app, VoiceTtsStreamArgs args) {
  try {
    return voice_tts_stream_dispatch(app.get(), args);
  } catch (const std::exception& e) {
    return fail(fmt::format("Voice TTS stream task panicked: {}", e.what()));
  } catch (...) {
    return fail(std::string("Voice TTS stream task panicked: unknown failure"));
  }
}

inline VoiceCloneResult voice_clone_command(VoiceCloneArgs args) {
  try {
    return voice_clone_dispatch(args);
  } catch (const std::exception& e) {
    return {.success = false, .provider_id = args.provider_id, .voice_id = {},
            .error = fmt::format("Voice clone task panicked: {}", e.what())};
  } catch (...) {
    return {.success = false, .provider_id = args.provider_id, .voice_id = {}, .error = "Voice clone task panicked: unknown failure"};
  }
}

inline Result<std::vector<VoiceEntry>> voice_list_voices_command(VoiceListVoicesArgs args) {
  try {
    return voice_list_voices_dispatch(args);
  } catch (const std::exception& e) {
    return fail(fmt::format("Voice list task panicked: {}", e.what()));
  } catch (...) {
    return fail(std::string("Voice list task panicked: unknown failure"));
  }
}

inline void register_commands(app::CommandTable& table) {
  table.add("voice_clone", &voice_clone_command, app::arg<VoiceCloneArgs>("args"));
  table.add("voice_list_voices", &voice_list_voices_command, app::arg<VoiceListVoicesArgs>("args"));
  table.add("voice_tts", &voice_tts_command, app::arg<VoiceTtsArgs>("args"));
  table.add("voice_tts_stream", &voice_tts_stream_command, app::app_handle(), app::arg<VoiceTtsStreamArgs>("args"));
}

}  // namespace quillmere::voice_provider
