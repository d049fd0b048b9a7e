// What a live voice call with an agent needs before it starts: that a key for the voice service
// is configured, the agent's cloned voice (clean.voice_id of its sealed voice meta file) and the
// user's display name. The call itself runs elsewhere; this only gathers and checks, and never
// fails outwardly: the answer carries `success` and `error`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "layout/data_folders.h"
#include "media_calls/record.h"

namespace quillmere::elevenlabs_conversational {

inline constexpr std::string_view kKeyMissing = "ElevenLabs API key not configured. Add your key in Settings → Providers.";

struct StartVoiceCallArgs {
  std::string agentname;
};
struct StartVoiceCallResult {
  bool success = false;
  std::optional<std::string> voice_id;
  std::optional<std::string> user_display_name;
  std::optional<std::string> error;
  static StartVoiceCallResult failed(std::string e) { return {.success = false, .voice_id = {}, .user_display_name = {}, .error = std::move(e)}; }
};

// <data>/agents/<agent>/References/Voice/_voice_meta.json
std::filesystem::path voice_meta_path(const layout::DataDir& data, std::string_view agent);

// Errors (in `error`): kKeyMissing; the refusal of an agent name that is not one plain folder
// name; "QuillmereData directory not found"; "Failed to read voice meta: {e}"; "Invalid voice
// meta JSON: {e}"; "Task panicked: {e}".
StartVoiceCallResult voice_call_start(StartVoiceCallArgs args);
inline bool voice_call_end() { return true; }

}  // namespace quillmere::elevenlabs_conversational

namespace quillmere::codec {
QM_MEDIA_RECORD(elevenlabs_conversational, StartVoiceCallArgs, field("agentname", &M::agentname))
QM_MEDIA_RECORD(elevenlabs_conversational, StartVoiceCallResult, field("success", &M::success),
                field("voice_id", &M::voice_id).optional(), field("user_display_name", &M::user_display_name).optional(),
                field("error", &M::error).optional())
}  // namespace quillmere::codec
