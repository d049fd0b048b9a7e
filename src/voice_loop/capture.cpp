/*
 * Keeps the table of running voice sessions and moves microphone chunks through them towards
 * speech recognition. ingest resamples a chunk, then relays it to the cloud transcriber or cuts it
 * into frames for feed, which hands back events and recognition jobs. The events are recorded
 * under the session lock; the jobs are spawned once it is released and call record from their own
 * threads. The recogniser and transcriber hooks have a separate lock and are copied out before
 * use. A session must be begun before audio is ingested, and ending one takes its entry out of the
 * table before the other modules are told.
 */
#include "voice_loop/capture.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/lanes.h"
#include "crypto/base64.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "voice_loop/call_loop.h"
#include "voice_loop/cloud_mapping.h"
#include "voice_loop/ingest_gate.h"
#include "voice_loop/prefetch.h"
#include "voice_loop/segmenter.h"
#include "voice_loop/vad.h"

namespace quillmere::voice_loop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What only a local session has. The sessions mutex guards all of it except the flag behind
// partial_busy, which recognition threads clear without that lock.
struct LocalCapture {
  explicit LocalCapture(SileroVad model) : vad(std::move(model)) {}
  SileroVad vad;
  // 16 kHz samples left over from earlier chunks; between ingest calls there are fewer than
  // kFrameSamples of them.
  std::vector<float> pending;
  // Audio of the open utterance, beginning with the frame that started it.
  std::vector<float> speech;
  Segmenter segmenter{SegmentPolicy{}};
  // True from the making of a partial job until it has finished. Shared with the job, which can
  // outlive the session.
  std::shared_ptr<std::atomic<bool>> partial_busy = std::make_shared<std::atomic<bool>>(false);
  // Length of speech when the last partial was cut, or 0 if the utterance has had none.
  std::size_t partial_mark = 0;
};

struct CaptureSession {
  // Time spent in the voice-activity model, summed so that end can log an average per frame.
  unsigned __int128 vad_nanos = 0;
  std::string asr;
  // Empty for a cloud session; nothing else tells the two kinds apart.
  std::optional<LocalCapture> local;
  std::uint64_t frames = 0;
  // Goes up at each speech start of a local session, so the first utterance is 1 and 0 means none
  // has started. A cloud session leaves it at 0.
  std::uint32_t utterance = 0;
  std::string webview;
  // Starts at the creation time, so a session that never gets a chunk also runs into the idle
  // limit.
  Clock::time_point last_chunk = Clock::now();
  bool is_cloud() const { return !local.has_value(); }
};

// One transcription with its own copies of what it needs, so it can run after its session is gone.
// The two makers below fill the fields by position, so reordering the fields means changing both.
struct AsrJob {
  std::string session;
  std::string model;
  std::vector<float> pcm;
  bool partial = false;
  std::shared_ptr<std::atomic<bool>> busy;
  std::uint64_t at_ms = 0;
  std::uint32_t utterance = 0;

  static AsrJob partial_of(std::string session, std::uint32_t utterance, std::uint64_t at_ms, std::string model,
                           std::vector<float> pcm, std::shared_ptr<std::atomic<bool>> busy) {
    // Set when the job is made, not when it runs: the next frame of the same chunk must already
    // see the gate closed.
    busy->store(true, std::memory_order_release);
    return AsrJob{std::move(session), std::move(model), std::move(pcm), true, std::move(busy), at_ms, utterance};
  }
  static AsrJob final_of(std::string session, std::uint32_t utterance, std::uint64_t at_ms, std::string model,
                         std::vector<float> pcm, std::shared_ptr<std::atomic<bool>> busy) {
    return AsrJob{std::move(session), std::move(model), std::move(pcm), false, std::move(busy), at_ms, utterance};
  }
  // Opens the gate for a partial only. A final carries the same flag but leaves it alone, as a
  // partial of that session may still be running.
  void gate_release() const {
    if (partial) busy->store(false, std::memory_order_release);
  }
};

// What one frame led to. feed only collects it, so that ingest can record the events at once and
// hold the jobs until the lock is released.
struct FeedOutcome {
  std::vector<VoiceLoopEvent> events;
  std::vector<AsrJob> jobs;
};

struct Sessions {
  std::mutex mutex;
  std::map<std::string, CaptureSession> map;
};
Sessions& sessions() {
  // Allocated once and never deleted, so no static destructor takes the table away from a thread
  // still running at exit.
  static auto* s = new Sessions;
  return *s;
}

struct Hooks {
  std::mutex mutex;
  LocalRecognizer recognizer;
  CloudTranscriber cloud;
};
Hooks& hooks() {
  static auto* h = new Hooks;
  return *h;
}
// Returns a copy, so the hooks lock is not held during a transcription and the hook can be
// replaced meanwhile.
LocalRecognizer recognizer() {
  std::lock_guard lock(hooks().mutex);
  return hooks().recognizer;
}
// A transcriber that was set counts only if it has an open function; without one the whole set is
// passed over for the realtime socket's.
CloudTranscriber cloud() {
  {
    std::lock_guard lock(hooks().mutex);
    if (hooks().cloud.open) return hooks().cloud;
  }
  return scribe_cloud_transcriber();
}

app::ThreadGroup& jobs() {
  static auto* g = new app::ThreadGroup("voice-asr");
  return *g;
}

std::string elapsed_text(Clock::duration d) {
  return fmt::format("{:.1f}ms", std::chrono::duration<double, std::milli>(d).count());
}

// Runs one recognition on a thread of the job group and records its result from there. Must be
// called without the sessions mutex, as both callers do.
void spawn(AsrJob job) {
  const bool started = jobs().spawn([job = std::move(job)](std::stop_token stop) mutable {
    const std::string_view kind = job.partial ? "partial" : "final";
    const auto started_at = Clock::now();
    const LocalRecognizer r = recognizer();
    Result<std::string> text = r.transcribe ? r.transcribe(job.model, job.pcm, 16000, stop)
                                            : Result<std::string>(fail("voice_loop: no local speech recogniser"));
    // An empty transcript is treated as a failure, so success below means there is text.
    if (text && text->empty()) text = fail("local_runtime: transcription response carried no text");
    if (!text) {
      spdlog::warn("[qm-trace][616-K] asr {} (u{}) failed: {}", kind, job.utterance, text.error());
      // A failed final is still recorded, with empty text, so that the utterance gets its closing
      // event. A failed partial is only logged, since later audio can bring another.
      if (!job.partial) record(VoiceLoopEvent::final_of(job.session, job.utterance, job.at_ms, ""));
    } else {
      spdlog::info("[qm-trace][616-K] asr {} (u{}) in {}", kind, job.utterance, elapsed_text(Clock::now() - started_at));
      record(job.partial ? VoiceLoopEvent::partial(job.session, job.utterance, job.at_ms, std::move(*text))
                         : VoiceLoopEvent::final_of(job.session, job.utterance, job.at_ms, std::move(*text)));
    }
    // Comes after record, so the session cannot cut its next partial before this one's event has
    // gone out.
    job.gate_release();
  });
  if (!started) spdlog::warn("[qm-trace][616-K] asr job dropped: the voice loop is stopping");
}

// Takes one frame through the voice-activity model and the segmenter and turns the outcome into
// events and jobs. The caller holds the sessions mutex, as the session is changed in place. A
// frame the model fails on is skipped: it is not counted, not given to the segmenter and not added
// to the speech.
FeedOutcome feed(CaptureSession& s, const std::string& session_id, std::span<const float> frame) {
  FeedOutcome out;
  if (s.is_cloud()) return out;
  LocalCapture& lc = *s.local;
  const auto t0 = Clock::now();
  auto prob = lc.vad.speech_prob(frame);
  if (!prob) {
    spdlog::warn("[qm-trace][616-K] vad frame failed: {}", prob.error());
    return out;
  }
  s.vad_nanos += static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
  ++s.frames;
  const auto ev = lc.segmenter.feed(*prob);
  if (!ev) {
    // Without an event, a frame either lies outside speech and is dropped, or extends the open
    // utterance.
    if (!lc.segmenter.is_speaking()) return out;
    lc.speech.insert(lc.speech.end(), frame.begin(), frame.end());
    const std::size_t len = lc.speech.size();
    const std::size_t since = len > lc.partial_mark ? len - lc.partial_mark : 0;
    // With 512-sample frames the first partial falls due at frame 47 (24,064 samples, where 46
    // frames give 23,552). While the gate is closed the mark stays put, so an overdue partial goes
    // out with the first such frame after the gate opens.
    if (since >= kPartialStepSamples && !lc.partial_busy->load(std::memory_order_acquire)) {
      lc.partial_mark = len;
      // The speech is copied here, not moved: each partial covers the utterance from its start,
      // and the buffer goes on growing.
      out.jobs.push_back(
          AsrJob::partial_of(session_id, s.utterance, lc.segmenter.at_ms(), s.asr, lc.speech, lc.partial_busy));
    }
    return out;
  }
  switch (ev->kind) {
    case SegmentEvent::Kind::kSpeechStart:
      ++s.utterance;
      // assign drops whatever the buffer held, so the utterance begins with exactly this frame.
      lc.speech.assign(frame.begin(), frame.end());
      lc.partial_mark = 0;
      out.events.push_back(VoiceLoopEvent::speech_start(session_id, ev->at_ms));
      break;
    case SegmentEvent::Kind::kSpeechEnd: {
      std::vector<float> taken = std::move(lc.speech);
      // A moved-from vector is valid but its content is unspecified; clear makes it certainly
      // empty, which end relies on when it looks for open speech.
      lc.speech.clear();
      lc.partial_mark = 0;
      out.events.push_back(VoiceLoopEvent::speech_end(session_id, ev->at_ms, ev->valid));
      // A segment judged invalid still reports its speech end, but its audio is discarded
      // untranscribed.
      if (ev->valid)
        out.jobs.push_back(AsrJob::final_of(session_id, s.utterance, ev->at_ms, s.asr, std::move(taken), lc.partial_busy));
      break;
    }
    case SegmentEvent::Kind::kTurnEnd: out.events.push_back(VoiceLoopEvent::turn_end(session_id, ev->at_ms)); break;
  }
  return out;
}

// Sends one resampled chunk to the cloud. A failure is only logged, so the page's ingest call
// still succeeds and the session goes on with the next chunk.
void relay_cloud_chunk(const std::string& session_id, std::span<const float> samples) {
  if (samples.empty()) return;
  const CloudTranscriber c = cloud();
  Status sent = c.send ? c.send(session_id, pcm16_base64(samples), 16000) : Status(fail("no realtime transcription"));
  if (!sent) spdlog::warn("[qm-trace][662-D] cloud chunk dropped (session {}): {}", session_id, sent.error());
}

// Ends the session's other parts after its entry is gone.
void after_end(const std::string& session_id) {
  loop_mod::end(session_id);
  prefetch::session_ended(session_id);
  ingest_gate::session_ended(session_id);
}

void sweep_idle() { (void)end_idle_sessions(Clock::now(), kIdleLimit); }

}  // namespace

void set_local_recognizer(LocalRecognizer r) {
  std::lock_guard lock(hooks().mutex);
  hooks().recognizer = std::move(r);
}

void set_cloud_transcriber(CloudTranscriber c) {
  std::lock_guard lock(hooks().mutex);
  hooks().cloud = std::move(c);
}

// Each output sample i sits at input position i / ratio and is blended from the two samples around
// it. Two samples a, b at 8 kHz become four, at positions 0, 0.5, 1 and 1.5: a, the mean of both,
// b, and b again.
std::vector<float> resample_to_16k(std::span<const float> in, std::uint32_t rate) {
  if (rate == 16000 || in.empty()) return {in.begin(), in.end()};
  if (rate == 0) return {};
  const double ratio = 16000.0 / static_cast<double>(rate);
  const auto n_out = static_cast<std::size_t>(std::round(static_cast<double>(in.size()) * ratio));
  std::vector<float> out(n_out);
  const std::size_t last = in.size() - 1;
  for (std::size_t i = 0; i < n_out; ++i) {
    const double pos = static_cast<double>(i) / ratio;
    // Both indices are clamped to the last sample, because upsampling puts positions beyond it;
    // there the last value is held.
    const auto j = std::min(static_cast<std::size_t>(std::floor(pos)), last);
    const std::size_t k = std::min(j + 1, last);
    const auto frac = static_cast<float>(pos - static_cast<double>(j));
    out[i] = in[j] * (1.0f - frac) + in[k] * frac;
  }
  return out;
}

// For example 0.5 becomes 16383.5, is cut to 16383 (0x3FFF) and is written as the bytes FF 3F;
// -1.0 becomes -32767, so -32768 is not produced.
std::string pcm16_base64(std::span<const float> samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (float s : samples) {
    // NaN has to be caught first: clamp would let it through, and converting it to an integer is
    // undefined.
    float c = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    const float scaled = std::clamp(c * 32767.0f, -32768.0f, 32767.0f);
    const auto v = static_cast<std::int16_t>(std::trunc(scaled));
    const auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return crypto::base64_encode(bytes);
}

// Every event passes through here, from ingest, from recognition threads and from the cloud
// mapping. Live recall and the memory gate act only if the session has a context, which begin
// registers when it gets both an agent and a chat session. A final with empty text is passed on
// like any other.
void record(VoiceLoopEvent event) {
  using S = VoiceLoopEvent::Stage;
  if (event.stage == S::kTurnEnd) {
    if (auto ctx = prefetch::context_of(event.session)) prefetch::on_turn_end(event.session, *ctx);
  } else if (event.stage == S::kPartial) {
    if (auto ctx = prefetch::context_of(event.session)) prefetch::on_partial(*ctx, event.text);
  } else if (event.stage == S::kFinal) {
    if (prefetch::context_of(event.session)) ingest_gate::on_final_utterance(event.session, event.utterance, event.text);
  }
  emit_voice_event(event);
  loop_mod::handle_capture(event);
}

void record_public(VoiceLoopEvent event) { record(std::move(event)); }

// Starts a local session. Everything that can fail (data folder, speech model, voice-activity
// model) is done before the table is touched, so a failed begin leaves a running session of the
// same id in place. On success such a session is replaced.
Status begin(const std::string& session_id, const std::string& asr, const std::optional<std::string>& agent,
             const std::optional<std::string>& chat_session, const std::string& webview) {
  if (session_id.empty()) return fail("voice_loop: empty session id");
  sweep_idle();
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  const LocalRecognizer r = recognizer();
  if (!r.resolve) return fail("voice_loop: local speech recognition is not available");
  if (auto ok = r.resolve(*data, asr); !ok) return fail(ok.error());
  auto vad = SileroVad::load();
  if (!vad) return fail(std::move(vad.error()));
  {
    std::lock_guard lock(sessions().mutex);
    CaptureSession s;
    s.asr = asr;
    s.webview = webview;
    s.local.emplace(std::move(*vad));
    sessions().map.insert_or_assign(session_id, std::move(s));
  }
  if (agent && chat_session && !agent->empty() && !chat_session->empty())
    prefetch::register_session(session_id, VoiceMemoryCtx{*agent, *chat_session});
  else
    prefetch::session_ended(session_id);  // a replaced session keeps no context of the old one
  loop_mod::begin(session_id);
  spdlog::info("[qm-trace][616-K] voice capture began (session {}, asr {})", session_id, asr);
  return {};
}

// Unlike begin, refuses an id that is already in use. The socket is opened without the lock held
// and the entry is added only once that has worked, so a failed open leaves no session behind.
Status begin_cloud(app::AppHandlePtr app, const std::string& session_id, const std::string& asr,
                   const std::string& webview) {
  if (session_id.empty()) return fail("voice_loop: empty session id");
  sweep_idle();
  {
    std::lock_guard lock(sessions().mutex);
    if (sessions().map.contains(session_id)) return fail(fmt::format("voice_loop: session '{}' already exists", session_id));
  }
  const CloudTranscriber c = cloud();
  if (!c.open) return fail("voice_loop: realtime transcription is not available");
  if (auto opened = c.open(std::move(app), session_id, asr); !opened) return fail(opened.error());
  {
    std::lock_guard lock(sessions().mutex);
    CaptureSession s;
    s.asr = asr;
    s.webview = webview;
    sessions().map.insert_or_assign(session_id, std::move(s));
  }
  loop_mod::begin(session_id);
  spdlog::info("[qm-trace][662-D] voice capture began CLOUD (session {}, asr {})", session_id, asr);
  return {};
}

Status voice_loop_begin(app::AppHandlePtr app, std::string webview, std::string session_id, std::string model_id,
                        std::optional<std::string> agent, std::optional<std::string> chat_session) {
  // Audio leaves the machine only for a model the remote service lists, and never for one that is
  // installed here under the same name.
  const CloudTranscriber c = cloud();
  // Without a model check in the hook, every model counts as local.
  bool cloud_model = c.is_cloud_model && c.is_cloud_model(model_id);
  if (cloud_model) {
    const LocalRecognizer r = recognizer();
    if (auto data = layout::DataDir::find(); data && r.resolve && r.resolve(*data, model_id)) cloud_model = false;
  }
  if (cloud_model) return begin_cloud(std::move(app), session_id, model_id, webview);
  return begin(session_id, model_id, agent, chat_session, webview);
}

// Takes a chunk of samples at the caller's rate. A rate of 0 passes the check and resamples to
// nothing, yet still counts as a sign of life for the session.
Status ingest(const std::string& session_id, std::span<const float> samples, std::uint32_t sample_rate) {
  // A rate no microphone has would make the resampled chunk thousands of times its size.
  if (sample_rate != 0 && (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate))
    return fail(fmt::format("voice_loop: sample rate {} Hz is outside {}–{} Hz", sample_rate, kMinSampleRate, kMaxSampleRate));
  // The sweep runs before last_chunk is renewed, so a chunk that comes after more than the idle
  // limit finds its own session gone and gets the unknown-session error.
  sweep_idle();
  const std::vector<float> at16k = resample_to_16k(samples, sample_rate);
  bool is_cloud = false;
  {
    std::lock_guard lock(sessions().mutex);
    auto it = sessions().map.find(session_id);
    if (it == sessions().map.end()) return fail(fmt::format("voice_loop: unknown session '{}'", session_id));
    is_cloud = it->second.is_cloud();
    it->second.last_chunk = Clock::now();
  }
  if (is_cloud) {
    relay_cloud_chunk(session_id, at16k);
    return {};
  }
  // The lock was released in between, so the session is looked up again: it may have ended or been
  // replaced. The lock is then held through feed and record, so code reached from record must not
  // take this mutex, which is not recursive.
  std::vector<AsrJob> collected;
  {
    std::lock_guard lock(sessions().mutex);
    auto it = sessions().map.find(session_id);
    if (it == sessions().map.end()) return fail(fmt::format("voice_loop: unknown session '{}'", session_id));
    CaptureSession& s = it->second;
    if (s.is_cloud()) return {};
    auto& pending = s.local->pending;
    pending.insert(pending.end(), at16k.begin(), at16k.end());
    std::size_t offset = 0;
    // Cuts as many whole frames as there are. With 100 samples pending and 1,000 new ones, two
    // frames of 512 are fed and 76 samples wait for the next chunk.
    while (pending.size() - offset >= kFrameSamples) {
      const std::vector<float> frame(pending.begin() + static_cast<std::ptrdiff_t>(offset),
                                     pending.begin() + static_cast<std::ptrdiff_t>(offset + kFrameSamples));
      offset += kFrameSamples;
      FeedOutcome outcome = feed(s, session_id, frame);
      for (auto& e : outcome.events) record(std::move(e));
      for (auto& j : outcome.jobs) collected.push_back(std::move(j));
    }
    // Removes the used samples in one go; erasing after each frame would shift the rest of the
    // buffer every time.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  for (auto& j : collected) spawn(std::move(j));
  return {};
}

Status voice_loop_ingest(std::string session_id, std::string pcm_base64, std::uint32_t sample_rate) {
  auto bytes = crypto::base64_decode(pcm_base64);
  if (!bytes) return fail("voice_loop: pcm base64 invalid: " + bytes.error());
  if (bytes->size() % 4 != 0)
    return fail(fmt::format("voice_loop: pcm payload carries {} bytes — not a f32 array", bytes->size()));
  std::vector<float> samples(bytes->size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + i * 4);
    // Builds the value byte by byte, so the result depends on neither the machine's byte order nor
    // the alignment of the text: 00 00 80 3F gives 0x3F800000, which is 1.0f.
    const std::uint32_t bits = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                               (std::uint32_t{p[3]} << 24);
    std::memcpy(&samples[i], &bits, 4);
  }
  return ingest(session_id, samples, sample_rate);
}

// Ends one session and has speech that was still open transcribed as a last final. A second call
// for the same id gets the unknown-session error.
Status end(const std::string& session_id) {
  std::optional<AsrJob> trailing;
  bool was_cloud = false;
  {
    std::lock_guard lock(sessions().mutex);
    auto it = sessions().map.find(session_id);
    if (it == sessions().map.end()) return fail(fmt::format("voice_loop: unknown session '{}'", session_id));
    CaptureSession s = std::move(it->second);
    // Taking the entry out under the lock lets only one of several concurrent callers end the
    // session; the others no longer find it.
    sessions().map.erase(it);
    was_cloud = s.is_cloud();
    if (!was_cloud) {
      LocalCapture& lc = *s.local;
      // Speech is left here only if the call ended in the middle of an utterance, as a speech end
      // empties the buffer.
      if (!lc.speech.empty() && s.utterance != 0) {
        std::vector<float> taken = std::move(lc.speech);
        lc.partial_mark = 0;
        // 16 samples make a millisecond, so at least 1,920 are needed: 1,919 / 16 is 119 and is
        // dropped.
        if (taken.size() / 16 >= 120)
          trailing = AsrJob::final_of(session_id, s.utterance, lc.segmenter.at_ms(), s.asr, std::move(taken), lc.partial_busy);
      }
      // The check keeps a session that ended before its first frame from dividing by zero.
      const auto avg = s.frames == 0 ? 0 : static_cast<std::uint64_t>(s.vad_nanos / s.frames);
      spdlog::info("[qm-trace][616-K] voice capture ended (session {}): {} frames, avg frame {}ns", session_id, s.frames, avg);
    }
  }
  if (was_cloud) {
    if (const CloudTranscriber c = cloud(); c.close) c.close(session_id);
    after_end(session_id);
    spdlog::info("[qm-trace][662-D] voice capture ended CLOUD (session {})", session_id);
  } else {
    after_end(session_id);
  }
  if (trailing) spawn(std::move(*trailing));
  sweep_idle();
  return {};
}

Status voice_loop_end(std::string session_id) { return voice_loop::end(session_id); }

// Collects the ids first, because end takes the same lock and erases from the map being walked. An
// empty view name matches nothing, so sessions begun without one are not ended here.
void end_sessions_of_webview(std::string_view webview) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(sessions().mutex);
    for (const auto& [id, s] : sessions().map)
      if (!webview.empty() && s.webview == webview) ids.push_back(id);
  }
  for (const auto& id : ids) {
    spdlog::info("[qm-trace][616-K] voice capture of a closed view ends (session {})", id);
    (void)voice_loop::end(id);
  }
}

// Erases under the lock and does the closing afterwards from the collected list. A session idle
// for exactly the limit is kept; it has to be longer. It does not go through end, which itself
// calls the sweep.
std::size_t end_idle_sessions(Clock::time_point now, Clock::duration limit) {
  // Whatever was still buffered of an idle session is dropped with it: no chunk came for the
  // whole limit, so the page that sent them is gone.
  std::vector<std::pair<std::string, bool>> ended_ids;
  {
    std::lock_guard lock(sessions().mutex);
    for (auto it = sessions().map.begin(); it != sessions().map.end();) {
      if (now - it->second.last_chunk > limit) {
        ended_ids.emplace_back(it->first, it->second.is_cloud());
        it = sessions().map.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [id, was_cloud] : ended_ids) {
    spdlog::info("[qm-trace][616-K] voice capture idle for {}s ends (session {})",
                 std::chrono::duration_cast<std::chrono::seconds>(limit).count(), id);
    if (was_cloud)
      if (const CloudTranscriber c = cloud(); c.close) c.close(id);
    after_end(id);
  }
  return ended_ids.size();
}

// A snapshot taken under the lock. For a cloud session pending and speech stay 0; an unknown id
// gives nullopt.
std::optional<SessionCounters> session_counters(const std::string& session_id) {
  std::lock_guard lock(sessions().mutex);
  auto it = sessions().map.find(session_id);
  if (it == sessions().map.end()) return std::nullopt;
  const CaptureSession& s = it->second;
  SessionCounters c;
  c.cloud = s.is_cloud();
  c.frames = s.frames;
  c.utterance = s.utterance;
  if (s.local) {
    c.pending = s.local->pending.size();
    c.speech = s.local->speech.size();
  }
  return c;
}

// Polls every 5 ms, and jobs spawned in the meantime prolong the wait.
void wait_for_jobs() {
  while (jobs().running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The order matters. Ending the sessions may still spawn last finals, so the job group stops after
// that; running jobs call record, which uses prefetch and the ingest gate, so those two stop last.
void stop_voice_loop() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(sessions().mutex);
    for (const auto& [id, s] : sessions().map) ids.push_back(id);
  }
  for (const auto& id : ids) (void)voice_loop::end(id);
  jobs().stop();
  prefetch::stop();
  ingest_gate::stop();
}

}  // namespace quillmere::voice_loop
