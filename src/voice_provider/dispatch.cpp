/*
 * Compares the request's provider id with fixed strings and hands the whole request to the
 * provider that matches. The provider object is a temporary built for that one call, so it runs
 * with its default members and carries nothing over to the next. An id without a match ends in a
 * message that quotes it, as a failed result for speech and cloning and as the error of the Result
 * for voice lists.
 */
#include "voice_provider/dispatch.h"

#include <fmt/format.h>

#include "voice_provider/elevenlabs_provider.h"
#include "voice_provider/fal_provider.h"
#include "voice_provider/local_provider.h"
#include "voice_provider/tensorx_provider.h"
#include "voice_provider/venice_provider.h"

namespace quillmere::voice_provider {

VoiceTtsResult voice_tts_dispatch(const VoiceTtsArgs& args) {
  const std::string& id = args.provider_id;
  if (id == "elevenlabs") return ElevenLabsVoiceProvider{}.tts(args);
  if (id == "venice") return VeniceVoiceProvider{}.tts(args);
  // Built with default pacing: at most 60 polls, each after a 2000 ms pause.
  if (id == "fal-ai") return FalVoiceProvider{}.tts(args);
  if (id == "tensorx") return TensorXVoiceProvider{}.tts(args);
  if (id == "local") return LocalVoiceProvider{}.tts(args);
  return VoiceTtsResult::failed(fmt::format(
      "Voice synthesis via provider '{}' is not implemented. Select an ElevenLabs, Venice, fal.ai, or LOCAL voice model.", id));
}

VoiceCloneResult voice_clone_dispatch(const VoiceCloneArgs& args) {
  const std::string& id = args.provider_id;
  if (id == "elevenlabs") return ElevenLabsVoiceProvider{}.clone(args);
  if (id == "venice") return VeniceVoiceProvider{}.clone(args);
  if (id == "fal-ai") return FalVoiceProvider{}.clone(args);
  if (id == "tensorx") return TensorXVoiceProvider{}.clone(args);
  return {.success = false, .provider_id = id, .voice_id = {},
          .error = fmt::format("Voice cloning via provider '{}' is not implemented.", id)};
}

Result<std::vector<VoiceEntry>> voice_list_voices_dispatch(const VoiceListVoicesArgs& args) {
  const std::string& id = args.provider_id;
  if (id == "elevenlabs") return ElevenLabsVoiceProvider{}.list_voices(args);
  if (id == "venice") return VeniceVoiceProvider{}.list_voices(args);
  // This provider's list is a plain empty vector, so the caller gets a successful answer with no
  // voices, not an error.
  if (id == "fal-ai") return FalVoiceProvider{}.list_voices(args);
  if (id == "tensorx") return TensorXVoiceProvider{}.list_voices(args);
  return fail(fmt::format("Listing voices for provider '{}' is not implemented.", id));
}

}  // namespace quillmere::voice_provider
