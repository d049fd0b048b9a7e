// The account's voices on the remote voice service: list, instant clone from samples, design from
// a description, and speech previews saved as audio files. Each call blocks its thread, looks the
// key up anew (provider "elevenlabs": its environment variable, else the stored key), builds its
// own HTTP client with a 60-second limit per request, and sends the key only in the `xi-api-key`
// header. Nothing is kept between calls; the answers' exact texts are those listed with each.
//
// The API base is the "elevenlabs" host of the media hosts setting (the live host unless it names
// another) followed by "/v1".
//
// What may be uploaded and written is bounded:
// - clone samples are only the agents' own voice samples (References/Voice and the voice
//   candidates below .meta/wizard_pool/Voice of an agent in the data directory), read through the
//   vault since they are sealed, at most kMaxSampleBytes each and audio by their bytes;
// - a preview's save path must lie in an agent's media folders (missing folders below the agent
//   are made); without one the audio goes to <data>/cache/voice_previews/ under a name no earlier
//   preview has.
// Ids put into addresses are percent-encoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "elevenlabs_api/records.h"
#include "utils/result.h"

namespace quillmere::elevenlabs_api {

inline constexpr std::string_view kProviderId = "elevenlabs";
inline constexpr std::string_view kLiveHost = "https://api.elevenlabs.io";
inline constexpr std::string_view kKeyMissing = "ElevenLabs API key not configured. Add it in Settings → Providers → elevenlabs.";
inline constexpr std::string_view kDefaultTtsModel = "eleven_multilingual_v2";
inline constexpr std::size_t kMaxSampleBytes = std::size_t{25} << 20;

// The key, or kKeyMissing whatever the store's own failure was.
Result<std::string> get_el_api_key();
// "{scheme}://{host}/v1" of the hosts setting.
Result<std::string> el_api_base();
// The service's WebSocket base from el_api_base: https becomes wss, http ws (a loopback stand-in);
// "the API base is neither https nor http" for any other scheme.
Result<std::string> el_ws_base();
// Whether `value` may be sent as a header's value: no control character but tab.
bool header_value_ok(std::string_view value);

struct CloneSample {
  std::string file_name;
  std::string bytes;
  std::string content_type;
};
// The multipart body of an instant clone.
std::string build_clone_voice_body(std::string_view boundary, std::string_view name, const std::optional<std::string>& description,
                                   const std::vector<CloneSample>& samples);
// "audio/mpeg" for mp3, "audio/wav", "audio/mp4" for m4a, "audio/ogg", "audio/flac"; by the
// lower-cased extension of the path's last component (none: wav; unknown: audio/wav).
std::string sample_content_type(std::string_view path);
// Whether the bytes start like an audio file (WAV, MP3 with or without ID3, AAC, Ogg, FLAC, MP4/M4A, WebM).
bool looks_like_audio(std::string_view bytes);
// One voice sample to upload, under the bounds above: the path must be one of an agent's voice
// samples (no link on the way, the file itself a regular file), it is read through the vault, at
// most kMaxSampleBytes and audio by its bytes. Failures: "Sample file not found: {path}", "Sample
// file refused: {path} is not one of an agent's voice samples", "Sample file too large: {path}
// ({n} bytes, at most {max})", "Failed to read sample: {error}", "Sample file is not audio: {path}".
// The part's name is the path's last component ("sample.wav" when it has none), its type
// sample_content_type.
Result<CloneSample> read_voice_sample(const std::string& path);
// `text` with everything but unreserved characters percent-encoded.
std::string percent_encode(std::string_view text);

Result<std::vector<ElevenLabsVoice>> elevenlabs_list_voices_sync();
CloneVoiceResult elevenlabs_clone_voice_sync(CloneVoiceArgs args);
DesignVoiceResult elevenlabs_design_voice_sync(DesignVoiceArgs args);
TtsPreviewResult elevenlabs_tts_preview_sync(TtsPreviewArgs args);

}  // namespace quillmere::elevenlabs_api
