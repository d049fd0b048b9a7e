/*
 * Tracks whose turn it is in a voice call and decides what happens when the user talks over a
 * reply. LoopCore is the state machine: capture events and page reports go in, and the events to
 * publish come out. loop_mod keeps one core per session in a map behind a single mutex, from begin
 * until end. It collects a core's events under the lock and passes them to record_public after
 * releasing it. Without a core, a capture event is dropped silently while a report is an error.
 */
#include "voice_loop/call_loop.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "voice_loop/capture.h"

namespace quillmere::voice_loop {

namespace {

// Compared with lower-cased text, so entries must be lower case and of at most two words, the
// limit is_backchannel sets first. Accented and plain spellings need separate entries.
constexpr std::string_view kBackchannels[] = {
    "hmm",   "hum",   "hm",    "mm",    "mhm",   "mm-hm", "hmm-hmm", "ah",       "ahah",     "aha",     "ha",
    "oh",    "eh",    "euh",   "bah",   "uh",    "um",    "erm",     "er",       "oui",      "ouais",   "yes",
    "yeah",  "yep",   "ok",    "okay",  "si",    "sí",    "no",      "non",      "bien",     "bon",     "ben",
    "voila", "voilà", "allez", "hop",   "well",  "so",    "donc",    "allora",   "d'accord", "daccord", "gut",
    "gut gut", "va bene", "vabbe", "vabbè", "vale", "bueno", "ja", "genau", "okay okay"};

struct Loops {
  std::mutex mutex;
  std::map<std::string, LoopCore> cores;
};
Loops& loops() {
  // Allocated once and never destroyed, so the map and its mutex stay usable for threads still
  // running while the process exits.
  static auto* l = new Loops;
  return *l;
}

}  // namespace

Result<LoopReport> parse_loop_report(std::string_view text) {
  static constexpr std::pair<std::string_view, LoopReport> kNames[] = {
      {"thinking", LoopReport::kThinking},
      {"playback-started", LoopReport::kPlaybackStarted},
      {"playback-paused", LoopReport::kPlaybackPaused},
      {"playback-resumed", LoopReport::kPlaybackResumed},
      {"playback-finished", LoopReport::kPlaybackFinished},
      {"stopped", LoopReport::kStopped}};
  for (const auto& [name, value] : kNames)
    if (name == text) return value;
  return fail(fmt::format(
      "unknown variant `{}`, expected one of `thinking`, `playback-started`, `playback-paused`, `playback-resumed`, "
      "`playback-finished`, `stopped`",
      text));
}

bool is_backchannel(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.trim();
  u.toLower();
  if (u.isEmpty()) return true;
  // Counts code points, not bytes, and accepts any text this short, listed or not: "Okay" passes
  // here, while "voilà" has five and goes on to the list.
  if (u.countChar32() <= 4) return true;
  std::string lowered;
  u.toUTF8String(lowered);
  int words = 0;
  bool in_word = false;
  // A word starts at each non-blank that follows a blank or the beginning, so "va bene" counts 2
  // and "tell me more" counts 3. moveIndex32 steps over a surrogate pair as one character.
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    const bool space = u_isUWhiteSpace(c);
    if (!space && !in_word) ++words;
    in_word = !space;
    i = u.moveIndex32(i, 1);
  }
  if (words > 2) return false;
  for (std::string_view entry : kBackchannels)
    if (entry == lowered) return true;
  return false;
}

VoiceLoopEvent LoopCore::state_event(const std::string& session_id) const {
  // at_ms is the time of the last capture event handled; page reports do not advance it, and it is
  // 0 before the first.
  return VoiceLoopEvent::call_state(session_id, state, at_ms);
}

std::vector<VoiceLoopEvent> LoopCore::handle_capture(const VoiceLoopEvent& event) {
  using S = VoiceLoopEvent::Stage;
  // These two stages are the ones this core itself emits, so its own output can neither change the
  // state nor move at_ms.
  if (event.stage == S::kBargeIn || event.stage == S::kCallState) return {};
  at_ms = event.at_ms;
  auto change = [&](CallState next, BargeInAction action) {
    // The state must be set before state_event reads it. The instruction to the page comes first
    // in the list, then the new state.
    state = next;
    return std::vector<VoiceLoopEvent>{VoiceLoopEvent::barge_in(event.session, event.at_ms, action),
                                       state_event(event.session)};
  };
  switch (event.stage) {
    case S::kSpeechStart:
      if (state == CallState::kSpeaking) return change(CallState::kInterrupted, BargeInAction::kPause);
      return {};
    case S::kSpeechEnd:
      // Only speech judged invalid resumes playback at once; after a valid end the core stays
      // interrupted until the final text decides.
      if (!event.valid && state == CallState::kInterrupted) return change(CallState::kSpeaking, BargeInAction::kResume);
      return {};
    case S::kFinal:
      if (state != CallState::kInterrupted) return {};
      if (is_backchannel(event.text)) return change(CallState::kSpeaking, BargeInAction::kResume);
      return change(CallState::kListening, BargeInAction::kCancel);
    default: return {};
  }
}

// Apart from stopped, which applies in any state, a report counts only in the state it can follow.
// If a barge-in has already set interrupted, the page's playback-paused finds no transition and
// adds no second event.
std::vector<VoiceLoopEvent> LoopCore::handle_report(const std::string& session_id, LoopReport report) {
  std::optional<CallState> target;
  if (report == LoopReport::kStopped) target = CallState::kListening;
  else if (state == CallState::kListening && report == LoopReport::kThinking) target = CallState::kThinking;
  else if (state == CallState::kThinking && report == LoopReport::kPlaybackStarted) target = CallState::kSpeaking;
  else if (state == CallState::kSpeaking && report == LoopReport::kPlaybackPaused) target = CallState::kInterrupted;
  else if (state == CallState::kSpeaking && report == LoopReport::kPlaybackFinished) target = CallState::kListening;
  else if (state == CallState::kInterrupted && report == LoopReport::kPlaybackResumed) target = CallState::kSpeaking;
  if (!target || *target == state) return {};
  state = *target;
  return {state_event(session_id)};
}

namespace loop_mod {

namespace {
// The caller must keep the returned lock in a named variable; a discarded one would unlock
// immediately.
std::unique_lock<std::mutex> lock_loops() { return std::unique_lock(loops().mutex); }
}  // namespace

void begin(const std::string& session_id) {
  LoopCore core;
  VoiceLoopEvent first = core.state_event(session_id);
  {
    auto lock = lock_loops();
    // Beginning again with a known id replaces its core, so the call restarts in listening.
    loops().cores[session_id] = core;
  }
  record_public(std::move(first));
  spdlog::info("[qm-trace][616-L] voice loop began (session {})", session_id);
}

void end(const std::string& session_id) {
  {
    auto lock = lock_loops();
    loops().cores.erase(session_id);
  }
  spdlog::info("[qm-trace][616-L] voice loop ended (session {})", session_id);
}

void handle_capture(const VoiceLoopEvent& event) {
  std::vector<VoiceLoopEvent> out;
  {
    auto lock = lock_loops();
    auto it = loops().cores.find(event.session);
    if (it == loops().cores.end()) return;
    out = it->second.handle_capture(event);
  }
  // Published outside the lock because std::mutex is not recursive: a path from record_public back
  // into this module would otherwise block on itself.
  for (auto& e : out) record_public(std::move(e));
}

Status handle_report(const std::string& session_id, LoopReport report) {
  std::vector<VoiceLoopEvent> out;
  {
    auto lock = lock_loops();
    auto it = loops().cores.find(session_id);
    if (it == loops().cores.end()) return fail(fmt::format("voice_loop: unknown loop session '{}'", session_id));
    out = it->second.handle_report(session_id, report);
  }
  for (auto& e : out) record_public(std::move(e));
  // Success means the session exists, not that the report changed its state.
  return {};
}

std::optional<CallState> state_of(const std::string& session_id) {
  auto lock = lock_loops();
  auto it = loops().cores.find(session_id);
  if (it == loops().cores.end()) return std::nullopt;
  return it->second.state;
}

}  // namespace loop_mod

}  // namespace quillmere::voice_loop
