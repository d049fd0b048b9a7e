#include "voice_provider/dispatch.h"

#include <fmt/format.h>

#include "voice_provider/elevenlabs_provider.h"
#include "voice_provider/local_provider.h"

namespace quillmere::voice_provider {

VoiceTtsResult voice_tts_dispatch(const VoiceTtsArgs& args) {
  const std::string& id = args.provider_id;
  if (id == "elevenlabs") return ElevenLabsVoiceProvider{}.tts(args);
  if (id == "venice" || id == "fal-ai" || id == "tensorx")
    return VoiceTtsResult::failed(fmt::format("Voice synthesis via provider '{}' is not available in this build yet.", id));
  if (id == "local") return LocalVoiceProvider{}.tts(args);
  return VoiceTtsResult::failed(fmt::format(
      "Voice synthesis via provider '{}' is not implemented. Select an ElevenLabs, Venice, fal.ai, or LOCAL voice model.", id));
}

}  // namespace quillmere::voice_provider
