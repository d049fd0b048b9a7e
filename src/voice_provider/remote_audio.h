// What the remote voice providers share around their requests: the one bearer-key request, the
// speech request that answers with the audio itself, where the audio they bring back is written,
// the data URL the page plays, and the local reference audio a request may send along.
//
// Written audio never lands outside the data directory:
// - a save path must lie in an agent's media folders (Pictures, Audio, Videos, Documents,
//   Downloads; no link on the way, no ".."); the folders missing below the media folder are made;
// - without one the audio goes to <data>/cache/voice_tts/ as {prefix}_tts_{millis}.{ext}, or
//   {prefix}_tts_{millis}-{n}.{ext} when another call took that name within the millisecond: each
//   file is created exclusively, so no two calls share one.
// The save path is checked before anything is sent, so a paid synthesis is never made for a file
// that cannot be written.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http_client/http_client.h"
#include "utils/result.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

// The most an answer's body (the audio) may bring.
inline constexpr std::size_t kMaxRemoteAnswerBytes = std::size_t{64} << 20;

// One POST with "Authorization: Bearer {key}" and the body's content type, the key redacted from
// every error text; `timeout` for the whole request.
http_client::Outcome<http_client::Response> post_with_bearer(const std::string& url, const std::string& key,
                                                             std::string content_type, std::string body,
                                                             std::chrono::seconds timeout);

// An answer's body as an error text shows it, every secret replaced by "[redacted]".
std::string redacted_body(std::string_view body, const std::string& key);

// The media type of an answer's Content-Type, lower-cased and without parameters ("" when absent).
std::string answer_media_type(const http_client::Response& response);

// Whether the audio may be written at `save_path` (its missing folders below the media folder are
// then made), or without one in the voice cache. The refusal's text otherwise.
Status check_audio_save_path(const std::optional<std::string>& save_path);

// Writes the audio at `save_path`, or under a fresh name in the data directory's voice cache.
// Gives the path written.
Result<std::filesystem::path> save_remote_audio(std::string_view prefix, std::string_view ext,
                                                const std::optional<std::string>& save_path, std::string_view bytes);

// A service whose speech request answers with the audio bytes.
struct SpeechService {
  std::string_view label;                               // "Venice": names the service in error texts
  std::string_view id;                                  // "venice": begins the default file names
  std::string (*audio_ext)(std::string_view media_type);  // the written file's extension by the answer's type
};

// Posts the JSON `body` to {base}/audio/speech with the bearer key, writes the answer's audio (see
// save_remote_audio) and gives its path with its data URL. A failure in words: the transport's
// ("{label} request failed: …", "Failed to read {label} audio bytes: …" past the answer limit), a
// status outside 2xx ("{label} /audio/speech (HTTP {status}): {body with the key redacted}"), the
// write's ("Failed to write audio: …").
VoiceTtsResult post_speech(const SpeechService& service, const std::string& base, const std::string& key,
                           std::string body, const std::optional<std::string>& save_path);

// "data:{mime};base64,{bytes}" (standard Base64 with padding).
std::string audio_data_url(std::string_view mime, std::string_view bytes);

// A local audio file a request names to send along (a reference voice) as a data URL: only a
// sample of the speaking agent's reference pool or a file the user picked in a dialog, audio by
// its bytes and bounded in size (a sealed sample is opened). The reason otherwise.
Result<std::string> local_reference_data_url(const std::string& path, const std::optional<std::string>& agentname);

}  // namespace quillmere::voice_provider
