// The one entry of one-shot speech: a request routed by its exact provider id (no trimming, no
// case folding, no default) to the provider that serves it. A provider that is a cloud service
// receives only requests that name it: a local model keeps its text and voice on the machine
// whatever its id looks like.
#pragma once

#include <string_view>

#include "voice_provider/records.h"

namespace quillmere::voice_provider {

// Providers this build routes, in routing order, and whether each is a remote service.
struct ProviderRow {
  std::string_view id;
  bool remote;
  bool built;  // false: the id is known, its provider is not in this build yet
};
inline constexpr ProviderRow kVoiceProviders[] = {
    {"elevenlabs", true, true}, {"venice", true, false}, {"fal-ai", true, false},
    {"tensorx", true, false},   {"local", false, true},
};

// Blocking. Never fails: every failure is a result with success false.
VoiceTtsResult voice_tts_dispatch(const VoiceTtsArgs& args);

}  // namespace quillmere::voice_provider
