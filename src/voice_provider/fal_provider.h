// Speech models on the fal generation queue as a voice provider: submit a job, poll it until it
// completes, fetch its result, find the audio address in whatever JSON the model answers, download
// the audio and hand it back as a file and a data URL. Models name their text field differently,
// so up to four bodies are tried in turn, the next only when the queue refuses one as
// unprocessable (422). No voice list and no cloning.
//
// The queue is the "fal_queue" host of the media hosts setting (media_source/media_hosts.h); the
// key of provider "fal-ai" goes only there ("Authorization: Key {key}"), so a status or result
// address an answer names elsewhere is not followed (the queue's own address for the job is used
// instead). The audio address comes from the model: it is fetched over https from public
// addresses only, without the key, at most 64 MiB. A local reference audio file is sent only
// under remote_audio.h's rule.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "media_source/media_access.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

inline constexpr std::string_view kFalKeyMissing = "Fal.ai API key not configured. Add it in Settings → Providers → fal-ai.";
inline constexpr std::string_view kFalDefaultModel = "fal-ai/minimax/speech-2.8-hd";
// Hosts whose addresses count as audio whatever their path looks like: fal's media delivery and
// file storage.
inline constexpr std::string_view kFalMediaHost = "fal.media";
inline constexpr std::string_view kFalStorageHost = "rest.alpha.fal.ai";

struct FalVoicePacing {
  std::chrono::milliseconds poll_interval{2000};
  int max_polls = 60;
};

struct FalVoiceProvider {
  FalVoicePacing pacing{};
  // The waits' stop and, for tests, the CA file the audio download trusts.
  media_source::Remote remote{};

  std::vector<VoiceEntry> list_voices(const VoiceListVoicesArgs&) const { return {}; }
  VoiceTtsResult tts(const VoiceTtsArgs& args) const;
  // Always refused, without a request.
  VoiceCloneResult clone(const VoiceCloneArgs& args) const;
};

// Begins with "http" (exact case) and, ASCII-lowered, ends with or holds before a '?' one of
// .mp3 .wav .ogg .m4a .flac, or holds "audio", or holds a fal media host name.
bool looks_like_audio_url(std::string_view text);
// "audio"→"url", "audio_url", "url", "output"→"url", "audio", then the deep search.
std::optional<std::string> find_audio_url(const nlohmann::json& value);
// The first audio address depth first: arrays in order, objects by ascending member name; any
// depth of nesting.
std::optional<std::string> scan_for_audio_url(const nlohmann::json& value);

}  // namespace quillmere::voice_provider
