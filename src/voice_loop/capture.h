// Voice-loop sessions: the entry of a hands-free call. The page pushes microphone audio in
// chunks (base64 of little-endian 32-bit float samples, mono, at its own rate). A local session
// resamples each chunk to 16 kHz, cuts 512-sample frames, runs the voice-activity model and the
// segmenter on each, and has the utterances transcribed by the local speech recogniser: a
// partial every 1.5 s of speech more (one in flight per session), a final when a valid segment
// ends. A cloud session relays the audio to the remote realtime transcription socket instead.
// Every event goes out through record(): live recall and the memory gate first, then the page
// ("voice-loop"), then the call state, whose own events follow the one that caused them.
//
// Sessions live from begin to end; they also end when the web view that began them goes away
// (end_sessions_of_webview) and when no chunk arrived for kIdleLimit (swept at every begin,
// ingest and end), so a page that reloads or dies leaves no session behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "base/result.h"
#include "layout/data_folders.h"
#include "voice_loop/event.h"

namespace quillmere::voice_loop {

inline constexpr std::size_t kPartialStepSamples = 24'000;  // 1.5 s at 16 kHz
inline constexpr std::size_t kTrailingMinSamples = 1'920;  // 120 ms
inline constexpr std::chrono::seconds kIdleLimit{60};
// The rates a chunk may carry (0 is accepted too and carries nothing).
inline constexpr std::uint32_t kMinSampleRate = 8'000;
inline constexpr std::uint32_t kMaxSampleRate = 384'000;

// The local speech recogniser: whether a model is installed and usable, and one transcription
// of 16 kHz mono samples (a trimmed, non-empty text or an error). The program wires in the local
// runtime's recogniser; tests give a stand-in.
struct LocalRecognizer {
  std::function<Status(const layout::DataDir& data_dir, std::string_view model)> resolve;
  std::function<Result<std::string>(std::string_view model, std::span<const float> pcm, std::uint32_t rate,
                                    std::stop_token stop)>
      transcribe;
};
void set_local_recognizer(LocalRecognizer recognizer);

// The open argument of a cloud session's socket, and how it is opened (the realtime module).
using CloudOpener = std::function<Status(app::AppHandlePtr app, const std::string& session_id, const std::string& model)>;
using CloudChunkSender = std::function<Status(const std::string& session_id, std::string audio_base_64, std::uint32_t rate)>;
using CloudCloser = std::function<void(const std::string& session_id)>;
struct CloudTranscriber {
  std::function<bool(std::string_view model)> is_cloud_model;
  CloudOpener open;
  CloudChunkSender send;
  CloudCloser close;
};
// The remote realtime socket unless another is set (tests); an empty one restores it.
void set_cloud_transcriber(CloudTranscriber cloud);

// voice_loop_begin: a cloud session when the model is one of the remote service's transcription
// models and no local model of that name is installed, else a local session.
Status voice_loop_begin(app::AppHandlePtr app, std::string webview, std::string session_id, std::string model_id,
                        std::optional<std::string> agent, std::optional<std::string> chat_session);
// voice_loop_ingest: "voice_loop: pcm base64 invalid: {e}", "voice_loop: pcm payload carries {n}
// bytes — not a f32 array", "voice_loop: sample rate {r} Hz is outside 8000–384000 Hz",
// "voice_loop: unknown session '{id}'".
Status voice_loop_ingest(std::string session_id, std::string pcm_base64, std::uint32_t sample_rate);
Status voice_loop_end(std::string session_id);

Status begin(const std::string& session_id, const std::string& asr, const std::optional<std::string>& agent,
             const std::optional<std::string>& chat_session, const std::string& webview = {});
Status begin_cloud(app::AppHandlePtr app, const std::string& session_id, const std::string& asr,
                   const std::string& webview = {});
Status ingest(const std::string& session_id, std::span<const float> samples, std::uint32_t sample_rate);
Status end(const std::string& session_id);

// Linear interpolation to 16 kHz, no filtering (48 kHz keeps every third sample); rate 0 gives
// nothing.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);
// Signed 16-bit little-endian (clamped, ×32767, truncated), base64 with padding.
std::string pcm16_base64(std::span<const float> samples);

void record(VoiceLoopEvent event);
void record_public(VoiceLoopEvent event);

// Ends the sessions a web view began (the view went away).
void end_sessions_of_webview(std::string_view webview);
// Ends the sessions idle for longer than `limit` at `now`; how many ended.
std::size_t end_idle_sessions(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration limit);

struct SessionCounters {
  bool cloud = false;
  std::uint64_t frames = 0;
  std::uint32_t utterance = 0;
  std::size_t pending = 0;  // samples waiting for their frame
  std::size_t speech = 0;   // samples of the open utterance
};
std::optional<SessionCounters> session_counters(const std::string& session_id);

// Waits until no recognition job runs (tests; the exit).
void wait_for_jobs();
// The exit: every session ended, the recognition threads stopped and joined.
void stop_voice_loop();

}  // namespace quillmere::voice_loop
