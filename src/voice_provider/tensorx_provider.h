// The TensorX speech service as a voice provider: it speaks only its 28 predefined voices, so the
// list is a built-in table and any other voice is refused before a request is made; it offers no
// cloning. Speech is one POST of JSON to {base}/audio/speech with the key of provider "tensorx"
// as a bearer token (180 s for the whole request). The API base is the "tensorx" host of the
// media hosts setting (the live host unless it names another) followed by "/v1". The audio is
// written where remote_audio.h says and handed back as a data URL.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "utils/result.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

inline constexpr std::string_view kTensorXKeyMissing = "TensorX API key not configured. Add it in Settings → Providers → TensorX.";
inline constexpr std::string_view kTensorXLiveHost = "https://api.tensorx.ai";
inline constexpr std::string_view kTensorXDefaultModel = "chatterbox-turbo";

// The predefined voices, one file name each, in alphabetical order.
extern const std::array<std::string_view, 28> kTensorXVoices;

// Whether the voice is a table entry, by its whole file name or by the name without ".wav",
// ASCII case ignored.
bool tensorx_voice_ok(std::string_view voice);

struct TensorXVoiceProvider {
  // Every table entry: the file name as the id, the name without ".wav" as the name.
  std::vector<VoiceEntry> list_voices(const VoiceListVoicesArgs& args) const;
  VoiceTtsResult tts(const VoiceTtsArgs& args) const;
  // Always refused, without a request.
  VoiceCloneResult clone(const VoiceCloneArgs& args) const;
  // The stored key, or kTensorXKeyMissing whatever the store's own failure was.
  static Result<std::string> api_key();
};

}  // namespace quillmere::voice_provider
