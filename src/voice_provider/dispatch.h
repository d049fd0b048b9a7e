// The one entry of one-shot speech: a request routed by its exact provider id (no trimming, no
// case folding, no default) to the provider that serves it: "elevenlabs", "venice", "fal-ai",
// "tensorx" (the remote services) and "local". Only a request that names a remote service reaches it: a local model keeps its text and
// voice on the machine whatever its id looks like.
#pragma once

#include <string_view>
#include <vector>

#include "utils/result.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

// Blocking. Never fails: every failure is a result with success false.
VoiceTtsResult voice_tts_dispatch(const VoiceTtsArgs& args);
// The same routing over the remote services only ("local" included, every other id is refused):
// "Voice cloning via provider '{id}' is not implemented." as a failed result, "Listing voices for
// provider '{id}' is not implemented." as the error.
VoiceCloneResult voice_clone_dispatch(const VoiceCloneArgs& args);
Result<std::vector<VoiceEntry>> voice_list_voices_dispatch(const VoiceListVoicesArgs& args);

}  // namespace quillmere::voice_provider
