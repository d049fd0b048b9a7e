// The remote voice service as a voice provider: speech mapped onto its preview call (which holds
// the key lookup, the request and the confined file write), its voice list and instant clones.
#pragma once

#include <optional>
#include <vector>

#include "codec/value.h"
#include "utils/result.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

inline constexpr std::string_view kElevenLabsNeedsVoice = "ElevenLabs TTS requires a voice id";

// All four voice settings (stability 0.5, similarity_boost 0.75, style 0, use_speaker_boost false
// where not given) when any one is given; none otherwise.
std::optional<codec::Value> elevenlabs_voice_settings(const VoiceTtsArgs& args);

struct ElevenLabsVoiceProvider {
  // The account's voices in the service's order (id and name); the service's error unchanged.
  Result<std::vector<VoiceEntry>> list_voices(const VoiceListVoicesArgs& args) const;
  VoiceTtsResult tts(const VoiceTtsArgs& args) const;
  // An instant clone from the one sample (the service uploads only agents' voice samples).
  VoiceCloneResult clone(const VoiceCloneArgs& args) const;
};

}  // namespace quillmere::voice_provider
