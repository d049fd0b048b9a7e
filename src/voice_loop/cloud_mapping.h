// A cloud session's transcription: the remote realtime socket, whose server events become the
// voice loop's own (a partial, a final per committed transcript, a recognition error).
#pragma once

#include <string>

#include "scribe_stt/realtime.h"
#include "voice_loop/capture.h"

namespace quillmere::voice_loop {

// Maps one socket event and records what it becomes: "partial" (non-empty text) with the current
// utterance; "committed" a final, after which the utterance counts up; "error" and "closed" an
// asr-error; the others nothing. Times count from the socket's opening.
void map_to_voice_loop(scribe_stt::MappingState& state, const std::string& session_id, scribe_stt::ScribeWsEvent event);

// The realtime socket as the voice loop's cloud transcriber.
CloudTranscriber scribe_cloud_transcriber();

}  // namespace quillmere::voice_loop
