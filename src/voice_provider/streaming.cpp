/*
 * Turns each sentence of a reply into "tts-stream" events, choosing between two local engines that
 * stay open across calls and a one-shot synthesis. voice_tts_stream_dispatch derives the posture
 * fingerprint and the delivery phrase, then hands over to run_local_lane or run_one_shot. The
 * local lanes keep their sessions in one registry per engine, each behind its own mutex, which is
 * released before events are sent. Every event goes out through tts_stream_event, which stamps it
 * from a counter shared by all lanes.
 */
#include "voice_provider/streaming.h"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/event_catalog.h"
#include "crypto/base64.h"
#include "memory/right_brain.h"
#include "moss_fork/realtime_session.h"
#include "moss_nano/nano_synthesize.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "voice_provider/delivery.h"
#include "voice_provider/dispatch.h"
#include "voice_provider/local_provider.h"

namespace quillmere::voice_provider {

namespace {

using Clock = std::chrono::steady_clock;

// fetch_add returns the old value, so the first event carries 1. Relaxed order is enough because
// the counter guards no other data.
std::atomic<std::uint64_t> g_dispatch_ordinal{1};

template <class Session>
struct StreamEntry {
  std::unique_ptr<Session> session;
  // The posture the session was opened with; a later call with another one closes the session.
  std::string fingerprint;
  // Set at the start of a call, so the idle time includes that call's own synthesis.
  Clock::time_point last_used;
  // The index of the next chunk, and so also the number of chunks counted so far; the closing
  // event carries it.
  std::uint32_t next_index = 0;
};

// One lane's open sessions. A thread that failed while holding the mutex leaves the map as it
// was (no exception crosses an update half-way), so the registry stays usable.
template <class Session>
struct StreamRegistry {
  // Guards the map and the entries in it, including the use of a session while it speaks.
  std::mutex mu;
  std::map<std::string, StreamEntry<Session>> sessions;
};

StreamRegistry<moss_nano::NanoStreamSession>& nano_sessions() {
  // Allocated once and never deleted, so no destructor runs at static teardown;
  // stop_stream_sessions is what closes the sessions. The realtime registry works the same way.
  static auto* r = new StreamRegistry<moss_nano::NanoStreamSession>();
  return *r;
}
StreamRegistry<moss_fork::MossForkStreamSession>& moss_fork_sessions() {
  static auto* r = new StreamRegistry<moss_fork::MossForkStreamSession>();
  return *r;
}

std::string wav_data_url(const std::string& wav) { return "data:audio/wav;base64," + crypto::base64_encode(wav); }

void send(app::AppHandle* app, const std::string& session, std::uint32_t index, std::optional<std::string> src,
          bool done, std::optional<std::string> error) {
  // The dispatch of 0 is a placeholder that tts_stream_event overwrites.
  tts_stream_event(app, TtsStreamChunk{.session = session, .index = index, .src = std::move(src), .done = done,
                                       .error = std::move(error), .dispatch = 0, .ws = std::nullopt});
}

// Removes the session's entry and sends the closing event with the index it had reached.
template <class Session>
VoiceTtsStreamResult close_failed(app::AppHandle* app, StreamRegistry<Session>& reg, const std::string& session,
                                  std::string error) {
  // Stays 0 when the session has no entry, as after a failed open. The function takes the mutex
  // itself, so a caller must have released it: std::mutex is not recursive.
  std::uint32_t index = 0;
  {
    std::lock_guard lock(reg.mu);
    if (auto it = reg.sessions.find(session); it != reg.sessions.end()) {
      index = it->second.next_index;
      reg.sessions.erase(it);
    }
  }
  send(app, session, index, std::nullopt, true, error);
  return VoiceTtsStreamResult::failed(std::move(error));
}

// Works in separate locked steps: find or open the session, speak, reserve indices and, on a final
// call, close. The mutex is free between them, so each step looks the entry up again instead of
// keeping an iterator that another thread could have invalidated.
template <class Session, class Open>
VoiceTtsStreamResult run_local_lane(app::AppHandle* app, StreamRegistry<Session>& reg, const VoiceTtsStreamArgs& args,
                                    const std::string& fingerprint, bool realtime, Open open) {
  const std::string& id = args.session_id;
  {
    std::unique_lock lock(reg.mu);
    const auto now = Clock::now();
    // A session last used 299 s ago stays, one at 300 s goes. The sweep can remove this call's own
    // session too; it is then opened afresh and its indices restart at 0.
    std::erase_if(reg.sessions, [&](const auto& kv) { return now - kv.second.last_used >= kStreamIdleLimit; });
    auto it = reg.sessions.find(id);
    if (it != reg.sessions.end() && it->second.fingerprint != fingerprint) {
      // The realtime lane forgets the entry first, so its closing event carries index 0.
      if (realtime) reg.sessions.erase(it);
      // close_failed locks the same mutex and would deadlock if it were still held here.
      lock.unlock();
      return close_failed(app, reg, id, std::string(kPostureMismatch));
    }
    if (it != reg.sessions.end()) {
      it->second.last_used = now;
    } else {
      // Opening under the lock keeps two calls with the same id from each opening a session; other
      // calls of this lane wait meanwhile.
      auto opened = open();
      if (!opened) {
        lock.unlock();
        return close_failed(app, reg, id, opened.error());
      }
      reg.sessions.emplace(id, StreamEntry<Session>{std::move(*opened), fingerprint, now, 0});
    }
  }
  // Starts as a failure, which stands if the entry vanished between the two locks, for instance
  // through stop_stream_sessions.
  Result<std::vector<std::string>> spoken = fail(std::string("local_runtime: tts stream session closed meanwhile"));
  {
    std::lock_guard lock(reg.mu);
    // The lock is held for the whole synthesis, so no other thread can erase the session while it
    // speaks.
    if (auto it = reg.sessions.find(id); it != reg.sessions.end()) spoken = it->second.session->speak(args.sentence);
  }
  if (!spoken) return close_failed(app, reg, id, spoken.error());
  std::uint32_t first = 0;
  {
    std::lock_guard lock(reg.mu);
    if (auto it = reg.sessions.find(id); it != reg.sessions.end()) {
      first = it->second.next_index;
      // Reserves a block of indices: with next_index at 3 and two chunks, the events below carry 3
      // and 4 and next_index becomes 5. A final call then closes with index 5.
      it->second.next_index += static_cast<std::uint32_t>(spoken->size());
    }
  }
  for (std::size_t i = 0; i < spoken->size(); ++i)
    send(app, id, first + static_cast<std::uint32_t>(i), wav_data_url((*spoken)[i]), false, std::nullopt);
  if (args.is_final) {
    std::uint32_t index = 0;
    {
      std::lock_guard lock(reg.mu);
      if (auto it = reg.sessions.find(id); it != reg.sessions.end()) {
        index = it->second.next_index;
        reg.sessions.erase(it);
      }
    }
    send(app, id, index, std::nullopt, true, std::nullopt);
  }
  return {.success = true, .error = std::nullopt};
}

// Sends exactly one event per call, always with index 0. On success done follows is_final, so the
// last sentence's audio event is also the closing one; a failure is done whatever is_final says.
VoiceTtsStreamResult run_one_shot(app::AppHandle* app, const VoiceTtsStreamArgs& args,
                                  const std::optional<std::string>& delivery) {
  // Fields not copied here, such as save_path and speed, stay absent.
  VoiceTtsArgs one;
  one.provider_id = args.provider_id;
  one.model_id = args.model_id;
  one.voice = args.voice;
  one.language = args.language;
  one.agentname = args.agentname;
  one.text = args.sentence;
  one.emotion_prompt = delivery;
  spdlog::info("[656B] tts dispatch start: {}/{} ({} chars, session {})", args.provider_id,
               args.model_id.value_or("-"), utils::utf8_char_count(args.sentence), args.session_id);
  const auto started = Clock::now();
  VoiceTtsResult r = voice_tts_dispatch(one);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  spdlog::info("[656B] tts dispatch end: ok={} ({} ms){}", r.success, ms, r.error ? " error=" + *r.error : std::string());
  if (r.success) {
    send(app, args.session_id, 0, r.audio_url, args.is_final, std::nullopt);
    return {.success = true, .error = std::nullopt};
  }
  const std::string error = r.error.value_or("Voice synthesis failed");
  send(app, args.session_id, 0, std::nullopt, true, error);
  return VoiceTtsStreamResult::failed(error);
}

}  // namespace

nlohmann::json TtsStreamChunk::payload() const {
  // src and error are written even when empty, as null, while ws appears only when set.
  nlohmann::json p = {{"session", session},
                      {"index", index},
                      {"src", src ? nlohmann::json(*src) : nlohmann::json(nullptr)},
                      {"done", done},
                      {"error", error ? nlohmann::json(*error) : nlohmann::json(nullptr)},
                      {"dispatch", dispatch}};
  if (ws) p["ws"] = *ws;
  return p;
}

void tts_stream_event(app::AppHandle* app, TtsStreamChunk chunk) {
  // The number is used up even when app is null and nothing is emitted.
  chunk.dispatch = g_dispatch_ordinal.fetch_add(1, std::memory_order_relaxed);
  if (app) app::emit_event(*app, chunk);
}

// An absent field and an empty one give the same text: model moss-tts-nano with only language "en"
// yields "moss-tts-nano/voice=/lang=en/agent=". Mood and sentence are left out, so they may change
// from call to call within a session.
std::string stream_fingerprint(const VoiceTtsStreamArgs& args) {
  return fmt::format("{}/voice={}/lang={}/agent={}", args.model_id.value_or(""), args.voice.value_or(""),
                     args.language.value_or(""), args.agentname.value_or(""));
}

ort_tts::VoiceRef stream_voice_ref(const VoiceTtsStreamArgs& args) { return local_voice_ref(args.voice, args.agentname); }

std::optional<std::string> derive_delivery_for_agent_with_mood(const layout::DataDir& data_dir,
                                                               std::string_view agentname,
                                                               const std::optional<std::string>& mood_context) {
  if (mood_context) return derive_delivery(mood_context);
  std::optional<std::string> mood;
  // A failed search counts as no mood. Hits of other kinds are skipped, and emotion hits "calm"
  // and "tired" become "calm; tired".
  if (auto hits = memory::right_search(data_dir, agentname, "user mood emotion feeling", 3)) {
    std::string joined;
    for (const auto& hit : *hits) {
      if (hit.kind != "emotion") continue;
      if (!joined.empty()) joined += "; ";
      joined += hit.text;
    }
    if (!joined.empty()) mood = std::move(joined);
  }
  return derive_delivery(mood);
}

std::optional<std::string> derive_stream_delivery(const VoiceTtsStreamArgs& args) {
  std::optional<std::string> mood;
  if (args.mood_context) {
    const std::string_view trimmed = utils::trim_whitespace(*args.mood_context);
    // A blank mood_context is treated as absent, which lets the agent's memory be asked below.
    if (!trimmed.empty()) mood = std::string(trimmed);
  }
  if (args.agentname && !args.agentname->empty())
    if (auto data = layout::DataDir::find())
      if (auto d = derive_delivery_for_agent_with_mood(*data, *args.agentname, mood)) return d;
  return derive_delivery(mood);
}

bool is_moss_fork_stream(const VoiceTtsStreamArgs& args) {
  return args.provider_id == "local" && args.model_id && args.model_id->starts_with("moss-tts-realtime");
}

VoiceTtsStreamResult voice_tts_stream_dispatch(app::AppHandle* app, const VoiceTtsStreamArgs& args) {
  if (utils::trim_whitespace(args.sentence).empty()) {
    send(app, args.session_id, 0, std::nullopt, true, std::nullopt);
    return {.success = true, .error = std::nullopt};
  }
  const std::string fingerprint = stream_fingerprint(args);
  const std::optional<std::string> delivery = derive_stream_delivery(args);
  if (is_moss_fork_stream(args)) {
    if (delivery && !utils::trim_whitespace(*delivery).empty())
      spdlog::info("[625E] delivery instruction accepted and ignored on the moss-realtime duplex lane: \"{}\"", *delivery);
    // Passes an absent voice, an empty one or a bare "style:". Any other is refused through
    // close_failed, which also drops a session already open under this id.
    if (args.voice && !args.voice->empty() && *args.voice != "style:")
      return close_failed(app, moss_fork_sessions(), args.session_id, std::string(kRealtimeDefaultVoiceOnly));
    const std::string model = args.model_id.value_or("moss-tts-realtime-q4_k_m");
    return run_local_lane(app, moss_fork_sessions(), args, fingerprint, true,
                          [&] { return moss_fork::MossForkStreamSession::open(model); });
  }
  // An exact match, unlike the realtime lane's prefix test; an absent model_id compares unequal
  // and goes on to the one-shot lane.
  if (args.provider_id == "local" && args.model_id == "moss-tts-nano") {
    const ort_tts::VoiceRef voice = stream_voice_ref(args);
    return run_local_lane(app, nano_sessions(), args, fingerprint, false,
                          [&] { return moss_nano::open_nano_stream(*args.model_id, voice); });
  }
  return run_one_shot(app, args, delivery);
}

// Waits for a synthesis in progress, since that holds its lane's mutex. The nano lock is released
// before the realtime one is taken, so the two are never held together here.
void stop_stream_sessions() {
  {
    std::lock_guard lock(nano_sessions().mu);
    nano_sessions().sessions.clear();
  }
  std::lock_guard lock(moss_fork_sessions().mu);
  moss_fork_sessions().sessions.clear();
}

// Each count is read under its own lock, so the pair is not one snapshot of both lanes.
std::pair<std::size_t, std::size_t> open_stream_sessions() {
  std::size_t nano = 0;
  {
    std::lock_guard lock(nano_sessions().mu);
    nano = nano_sessions().sessions.size();
  }
  std::lock_guard lock(moss_fork_sessions().mu);
  return {nano, moss_fork_sessions().sessions.size()};
}

}  // namespace quillmere::voice_provider
