/*
 * Turns the realtime socket's events into voice-loop events and packs the socket's functions into
 * a CloudTranscriber. The open function hands map_to_voice_loop to the socket as its event sink,
 * and whatever that maps goes on through record_public, the same way as local results. The
 * utterance number and the announced flag live in the MappingState passed in with each event.
 */
#include "voice_loop/cloud_mapping.h"

#include <spdlog/spdlog.h>

namespace quillmere::voice_loop {

void map_to_voice_loop(scribe_stt::MappingState& state, const std::string& session_id, scribe_stt::ScribeWsEvent event) {
  // Taken once per event, so a speech start and the text that caused it carry the same time.
  const auto at_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.opened).count());
  // The service reports no speech start: the first words heard of an utterance stand for it, so
  // that talking over the agent's spoken answer interrupts it as it does with local recognition.
  auto announce = [&] {
    // At most one speech start per utterance; a commit clears the flag again. With next_utterance
    // at 3, the first partial gives a speech start and partial 3, later ones only partial 3, and
    // the commit gives final 3 and moves the number to 4.
    if (state.speech_announced) return;
    state.speech_announced = true;
    record_public(VoiceLoopEvent::speech_start(session_id, at_ms));
  };
  if (event.kind == "partial") {
    if (event.text && !event.text->empty()) {
      announce();
      record_public(VoiceLoopEvent::partial(session_id, state.next_utterance, at_ms, *event.text));
    }
  } else if (event.kind == "committed") {
    // A commit without text announces no speech, but still yields an empty final and uses up its
    // utterance number.
    if (event.text && !event.text->empty()) announce();
    record_public(VoiceLoopEvent::final_of(session_id, state.next_utterance, at_ms, event.text.value_or("")));
    ++state.next_utterance;
    state.speech_announced = false;
  } else if (event.kind == "error") {
    const std::string code = event.code.value_or("unknown");
    const std::string message = event.text.value_or("the transcription failed");
    spdlog::warn("[662-D] scribe server error (session {}): {}: {}", session_id, code, message);
    record_public(VoiceLoopEvent::asr_error(session_id, at_ms, code, message));
  } else if (event.kind == "closed") {
    // A close is reported as an error with the code "closed", with a default message if the server
    // gave no reason.
    const std::string text = event.text.value_or("");
    spdlog::warn("[662-D] scribe ws closed by server (session {}): {}", session_id, text);
    record_public(VoiceLoopEvent::asr_error(session_id, at_ms, "closed",
                                            text.empty() ? "the transcription connection was closed" : text));
  } else {
    spdlog::info("[662-D] scribe {} (session {})", event.kind, session_id);
  }
}

CloudTranscriber scribe_cloud_transcriber() {
  return CloudTranscriber{
      [](std::string_view model) { return scribe_stt::is_cloud_stt_model(model); },
      [](app::AppHandlePtr app, const std::string& session_id, const std::string& model) -> Status {
        scribe_stt::ScribeWsOpenArgs args;
        args.session_id = session_id;
        args.model_id = model;
        return scribe_stt::open_session(std::move(app), std::move(args), scribe_stt::ScribeEventSink{&map_to_voice_loop});
      },
      [](const std::string& session_id, std::string audio, std::uint32_t rate) {
        return scribe_stt::send_chunk_sync(session_id, std::move(audio), rate);
      },
      [](const std::string& session_id) { scribe_stt::close_session_sync(session_id); }};
}

}  // namespace quillmere::voice_loop
