// One-shot speech with the remote voice service: the request mapped onto its preview call, which
// holds the key lookup, the request and the confined file write.
#pragma once

#include <optional>

#include "codec/value.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

inline constexpr std::string_view kElevenLabsNeedsVoice = "ElevenLabs TTS requires a voice id";

// All four voice settings (stability 0.5, similarity_boost 0.75, style 0, use_speaker_boost false
// where not given) when any one is given; none otherwise.
std::optional<codec::Value> elevenlabs_voice_settings(const VoiceTtsArgs& args);

struct ElevenLabsVoiceProvider {
  VoiceTtsResult tts(const VoiceTtsArgs& args) const;
};

}  // namespace quillmere::voice_provider
