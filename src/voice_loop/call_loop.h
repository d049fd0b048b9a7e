// The state of a voice call (listening, thinking, speaking, interrupted) per voice-loop session,
// and barge-in: when the user starts to speak over the agent's reply the page is asked to pause
// it, then to resume it (the interruption was no real turn: too short, or only "mm-hm") or to
// cancel it (a real turn). Driven by the capture events (handle_capture, from record) and by the
// page's playback reports (voice_loop_report). Every change of state makes one "call-state"
// event; nothing else does, except the "listening" of begin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "voice_loop/event.h"

namespace quillmere::voice_loop {

enum class LoopReport { kThinking, kPlaybackStarted, kPlaybackPaused, kPlaybackResumed, kPlaybackFinished, kStopped };

// "thinking", "playback-started", "playback-paused", "playback-resumed", "playback-finished",
// "stopped"; anything else is refused with the decoder's unknown-variant text naming the six.
Result<LoopReport> parse_loop_report(std::string_view text);

// Whether a final heard during an interruption is only a listener's acknowledgement: empty or at
// most 4 characters after trimming and lower-casing, or (one or two words) one of the fixed list.
bool is_backchannel(std::string_view text);

struct LoopCore {
  std::uint64_t at_ms = 0;
  CallState state = CallState::kListening;

  std::vector<VoiceLoopEvent> handle_capture(const VoiceLoopEvent& event);
  std::vector<VoiceLoopEvent> handle_report(const std::string& session_id, LoopReport report);
  VoiceLoopEvent state_event(const std::string& session_id) const;
};

namespace loop_mod {

void begin(const std::string& session_id);
void end(const std::string& session_id);
void handle_capture(const VoiceLoopEvent& event);
// "voice_loop: unknown loop session '{id}'" without a core.
Status handle_report(const std::string& session_id, LoopReport report);
// The session's state, for tests and the page's queries; none without a core.
std::optional<CallState> state_of(const std::string& session_id);

}  // namespace loop_mod

}  // namespace quillmere::voice_loop
