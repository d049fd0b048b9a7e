// Streaming speech: the page sends a reply one sentence a call, all calls of one text under one
// stream session id, the last marked final; each call's audio reaches the page as "tts-stream"
// events, one per audio chunk, and one closing event (done) when the session ends or fails.
//
// Three lanes: provider "local" with model "moss-tts-nano" keeps one engine session open across
// the calls of a stream session; provider "local" with a model beginning "moss-tts-realtime"
// keeps one realtime child open the same way; every other request is one one-shot synthesis per
// call (one event, index 0). An open session is closed by a final call, a failure, a call with
// another voice posture, or, at the next call of its lane, after 300 s unused. Each lane's
// registry is one mutex held across the synthesis, so a lane synthesises one call at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "layout/data_folders.h"
#include "media_calls/record.h"
#include "ort_tts/synthesize.h"

namespace quillmere::voice_provider {

struct VoiceTtsStreamArgs {
  std::string session_id;
  std::string sentence;
  bool is_final = false;
  std::string provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<std::string> agentname;
  std::optional<std::string> mood_context;
};

struct VoiceTtsStreamResult {
  bool success = false;
  std::optional<std::string> error;
  static VoiceTtsStreamResult failed(std::string e) { return {.success = false, .error = std::move(e)}; }
};

// The payload of "tts-stream". `dispatch` is stamped by tts_stream_event from one process-wide
// counter that starts at 1; `ws` is written only when set.
struct TtsStreamChunk {
  static constexpr std::string_view kName = "tts-stream";
  std::string session;
  std::uint32_t index = 0;
  std::optional<std::string> src;
  bool done = false;
  std::optional<std::string> error;
  std::uint64_t dispatch = 0;
  std::optional<bool> ws;
  nlohmann::json payload() const;
};

inline constexpr std::string_view kPostureMismatch = "local_runtime: tts stream session voice posture mismatch";
inline constexpr std::string_view kRealtimeDefaultVoiceOnly =
    "local_runtime: moss-tts-realtime serves the default voice only in v1 (the registry entry carries no cloning and no "
    "native voices)";
inline constexpr std::chrono::seconds kStreamIdleLimit{300};

void tts_stream_event(app::AppHandle* app, TtsStreamChunk chunk);

std::string stream_fingerprint(const VoiceTtsStreamArgs& args);
ort_tts::VoiceRef stream_voice_ref(const VoiceTtsStreamArgs& args);
// The mood (trimmed mood_context, else the agent's "emotion" memories) as a delivery phrase.
std::optional<std::string> derive_stream_delivery(const VoiceTtsStreamArgs& args);
// With no mood text, the agent's memory is asked for one (hits of kind "emotion", joined by "; ").
std::optional<std::string> derive_delivery_for_agent_with_mood(const layout::DataDir& data_dir,
                                                               std::string_view agentname,
                                                               const std::optional<std::string>& mood_context);
// The same for a caller that still holds a bare path to the data directory.
inline std::optional<std::string> derive_delivery_for_agent_with_mood(const std::filesystem::path& data_dir,
                                                                      std::string_view agentname,
                                                                      const std::optional<std::string>& mood_context) {
  return derive_delivery_for_agent_with_mood(layout::DataDir::adopt(data_dir), agentname, mood_context);
}
bool is_moss_fork_stream(const VoiceTtsStreamArgs& args);

// Blocking: one call's synthesis and its events.
VoiceTtsStreamResult voice_tts_stream_dispatch(app::AppHandle* app, const VoiceTtsStreamArgs& args);

// Closes every open local stream session (the program's exit).
void stop_stream_sessions();
// The number of open sessions of each local lane (nano, realtime).
std::pair<std::size_t, std::size_t> open_stream_sessions();

}  // namespace quillmere::voice_provider

namespace quillmere::codec {

QM_MEDIA_RECORD(voice_provider, VoiceTtsStreamArgs, field("session_id", &M::session_id), field("sentence", &M::sentence),
                field("is_final", &M::is_final), field("provider_id", &M::provider_id),
                field("model_id", &M::model_id).optional(), field("voice", &M::voice).optional(),
                field("language", &M::language).optional(), field("agentname", &M::agentname).optional(),
                field("mood_context", &M::mood_context).optional())
QM_MEDIA_RECORD(voice_provider, VoiceTtsStreamResult, field("success", &M::success), field("error", &M::error).optional())

}  // namespace quillmere::codec
