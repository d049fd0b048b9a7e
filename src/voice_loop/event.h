// What the voice loop reports to the page: one event type, VoiceLoopEvent, sent as the event
// "voice-loop" and tagged by "stage" (speech-start, speech-end, turn-end, partial, final,
// asr-error, barge-in, call-state). Every event of a call goes out through record() (capture.h),
// which also feeds live recall, the memory gate and the call state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::voice_loop {

enum class CallState { kListening, kThinking, kSpeaking, kInterrupted };
enum class BargeInAction { kPause, kResume, kCancel };

std::string_view call_state_name(CallState state);      // "listening", "thinking", ...
std::string_view barge_in_name(BargeInAction action);  // "pause", "resume", "cancel"

struct VoiceLoopEvent {
  static constexpr std::string_view kName = "voice-loop";
  enum class Stage { kSpeechStart, kSpeechEnd, kTurnEnd, kPartial, kFinal, kAsrError, kBargeIn, kCallState };

  Stage stage = Stage::kSpeechStart;
  std::string session;
  std::uint64_t at_ms = 0;
  bool valid = false;           // speech-end
  std::uint32_t utterance = 0;  // partial, final
  std::string text;             // partial, final
  std::string code;             // asr-error
  std::string message;          // asr-error
  BargeInAction action = BargeInAction::kPause;  // barge-in
  CallState state = CallState::kListening;       // call-state

  static VoiceLoopEvent speech_start(std::string session, std::uint64_t at_ms);
  static VoiceLoopEvent speech_end(std::string session, std::uint64_t at_ms, bool valid);
  static VoiceLoopEvent turn_end(std::string session, std::uint64_t at_ms);
  static VoiceLoopEvent partial(std::string session, std::uint32_t utterance, std::uint64_t at_ms, std::string text);
  static VoiceLoopEvent final_of(std::string session, std::uint32_t utterance, std::uint64_t at_ms, std::string text);
  static VoiceLoopEvent asr_error(std::string session, std::uint64_t at_ms, std::string code, std::string message);
  static VoiceLoopEvent barge_in(std::string session, std::uint64_t at_ms, BargeInAction action);
  static VoiceLoopEvent call_state(std::string session, CallState state, std::uint64_t at_ms);

  // The stage's own keys only, besides "stage" (keys in sorted order).
  nlohmann::json payload() const;
};

// Where the events go: the handle noted at start-up (a later note replaces it; tests note their
// own). Before any note, events are dropped.
void note_app_handle(app::AppHandlePtr handle);
void emit_voice_event(const VoiceLoopEvent& event);

}  // namespace quillmere::voice_loop
