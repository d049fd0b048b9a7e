/*
 * Builds the voice-loop events, gives their stages and states the names the page sees, and sends
 * them out as JSON. Each factory fills the shared fields through base and then those of its own
 * stage; payload later picks fields by that same stage. emit_voice_event sends through the app
 * handle that note_app_handle stored, so events emitted before that call do not reach the page.
 */
#include "voice_loop/event.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "app/event_catalog.h"

namespace quillmere::voice_loop {

// Stops the build if the event's name is missing from the catalog.
static_assert(app::is_catalog_event(VoiceLoopEvent::kName));

namespace {

// The app handle and its lock; events are emitted from several threads.
struct Sink {
  std::mutex mutex;
  app::AppHandlePtr handle;
};
Sink& sink() {
  static Sink s;
  return s;
}

// The switch has no default, so a compiler can warn when a new stage lacks a name. The return
// after it serves only values outside the enum.
std::string_view stage_name(VoiceLoopEvent::Stage s) {
  using S = VoiceLoopEvent::Stage;
  switch (s) {
    case S::kSpeechStart: return "speech-start";
    case S::kSpeechEnd: return "speech-end";
    case S::kTurnEnd: return "turn-end";
    case S::kPartial: return "partial";
    case S::kFinal: return "final";
    case S::kAsrError: return "asr-error";
    case S::kBargeIn: return "barge-in";
    case S::kCallState: return "call-state";
  }
  return "speech-start";
}

// Sets the three fields each event carries; the rest keep their defaults until a factory fills
// them.
VoiceLoopEvent base(VoiceLoopEvent::Stage stage, std::string session, std::uint64_t at_ms) {
  VoiceLoopEvent e;
  e.stage = stage;
  e.session = std::move(session);
  e.at_ms = at_ms;
  return e;
}

}  // namespace

std::string_view call_state_name(CallState state) {
  switch (state) {
    case CallState::kListening: return "listening";
    case CallState::kThinking: return "thinking";
    case CallState::kSpeaking: return "speaking";
    case CallState::kInterrupted: return "interrupted";
  }
  return "listening";
}

std::string_view barge_in_name(BargeInAction action) {
  switch (action) {
    case BargeInAction::kPause: return "pause";
    case BargeInAction::kResume: return "resume";
    case BargeInAction::kCancel: return "cancel";
  }
  return "pause";
}

VoiceLoopEvent VoiceLoopEvent::speech_start(std::string session, std::uint64_t at_ms) {
  return base(Stage::kSpeechStart, std::move(session), at_ms);
}
VoiceLoopEvent VoiceLoopEvent::speech_end(std::string session, std::uint64_t at_ms, bool valid) {
  auto e = base(Stage::kSpeechEnd, std::move(session), at_ms);
  e.valid = valid;
  return e;
}
VoiceLoopEvent VoiceLoopEvent::turn_end(std::string session, std::uint64_t at_ms) {
  return base(Stage::kTurnEnd, std::move(session), at_ms);
}
VoiceLoopEvent VoiceLoopEvent::partial(std::string session, std::uint32_t utterance, std::uint64_t at_ms, std::string text) {
  auto e = base(Stage::kPartial, std::move(session), at_ms);
  e.utterance = utterance;
  e.text = std::move(text);
  return e;
}
VoiceLoopEvent VoiceLoopEvent::final_of(std::string session, std::uint32_t utterance, std::uint64_t at_ms, std::string text) {
  auto e = base(Stage::kFinal, std::move(session), at_ms);
  e.utterance = utterance;
  e.text = std::move(text);
  return e;
}
VoiceLoopEvent VoiceLoopEvent::asr_error(std::string session, std::uint64_t at_ms, std::string code, std::string message) {
  auto e = base(Stage::kAsrError, std::move(session), at_ms);
  e.code = std::move(code);
  e.message = std::move(message);
  return e;
}
VoiceLoopEvent VoiceLoopEvent::barge_in(std::string session, std::uint64_t at_ms, BargeInAction action) {
  auto e = base(Stage::kBargeIn, std::move(session), at_ms);
  e.action = action;
  return e;
}
VoiceLoopEvent VoiceLoopEvent::call_state(std::string session, CallState state, std::uint64_t at_ms) {
  auto e = base(Stage::kCallState, std::move(session), at_ms);
  e.state = state;
  return e;
}

// Writes only the fields that belong to the stage: a speech end has "valid" but no "text", and a
// turn end just the three common ones. A new stage with fields of its own needs a case here as
// well as a factory.
nlohmann::json VoiceLoopEvent::payload() const {
  nlohmann::json j{{"stage", stage_name(stage)}, {"session", session}, {"at_ms", at_ms}};
  switch (stage) {
    case Stage::kSpeechStart:
    case Stage::kTurnEnd: break;
    case Stage::kSpeechEnd: j["valid"] = valid; break;
    case Stage::kPartial:
    case Stage::kFinal:
      j["utterance"] = utterance;
      j["text"] = text;
      break;
    case Stage::kAsrError:
      j["code"] = code;
      j["message"] = message;
      break;
    case Stage::kBargeIn: j["action"] = barge_in_name(action); break;
    case Stage::kCallState: j["state"] = call_state_name(state); break;
  }
  return j;
}

void note_app_handle(app::AppHandlePtr handle) {
  std::lock_guard lock(sink().mutex);
  sink().handle = std::move(handle);
}

void emit_voice_event(const VoiceLoopEvent& event) {
  app::AppHandlePtr handle;
  {
    std::lock_guard lock(sink().mutex);
    // Copies the handle so that emit runs without the lock, and a handle replaced meanwhile does
    // not affect this event.
    handle = sink().handle;
  }
  nlohmann::json payload;
  // An exception while the JSON is built costs only this event for the page; record still goes on
  // to the call state.
  try {
    payload = event.payload();
  } catch (const std::exception& e) {
    spdlog::warn("[qm-trace][616-K] voice event serialize failed: {}", e.what());
    return;
  }
  // Without a handle the event is dropped silently.
  if (handle) handle->emit(VoiceLoopEvent::kName, payload);
}

}  // namespace quillmere::voice_loop
