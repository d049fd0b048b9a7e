// The voice loop's ingest of one 100 ms chunk at 48 kHz (decoding, resampling, framing, the VAD
// and the segmenter, the events) beside the VAD model's own cost on the same three frames in a
// bare loop, in the same pass. Goal: ingest_ms at most 2 × vad_ms + 0.5 ms (the counter
// over_goal_ms is ingest_ms − (2 × vad_ms + 0.5), at most 0 when the goal holds).
// Also: how many frames after the first speech frame of a spoken clip the barge-in is recorded
// (goal: at most 1), counted on the real model. And what the partial transcriptions of one 30 s
// utterance cost beside one final of the same audio: each partial sends the whole utterance so far
// (one every 1.5 s of speech), here to the stand-in recognition server the tests use (no real
// recogniser here, so the figure is the cost of encoding, sending and reading the audio, which
// grows with it as a recogniser's does).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "http_client/http_client.h"
#include "local_asr/asr.h"
#include "ort_tts/wav.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"
#include "voice_loop/call_loop.h"
#include "voice_loop/capture.h"
#include "voice_loop/vad.h"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;

std::vector<float> clip(const fs::path& dir, std::uint32_t rate) {
  const std::string cmd = fmt::format(
      "espeak-ng -v en -w '{0}/c.wav' 'The weather is lovely this morning and the birds are singing' >/dev/null 2>&1 && "
      "sox '{0}/c.wav' -r {1} -c 1 -e floating-point -b 32 -t raw '{0}/c.f32' pad 0.5 1.0 >/dev/null 2>&1",
      dir.string(), rate);
  if (std::system(cmd.c_str()) != 0) std::abort();
  const std::string bytes = testing::read_file(dir / "c.f32");
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::string b64(const float* p, std::size_t n) { return crypto::base64_encode(std::string(reinterpret_cast<const char*>(p), n * 4)); }

void BM_IngestChunk(benchmark::State& state) {
  testing::TempDataDir data;
  voice_loop::set_local_recognizer({[](const fs::path&, std::string_view) -> Status { return {}; },
                                    [](std::string_view, std::span<const float>, std::uint32_t, std::stop_token) -> Result<std::string> {
                                      return std::string("heard");
                                    }});
  const auto samples = clip(data.root(), 48000);
  auto bare = voice_loop::SileroVad::load();
  if (!bare || !voice_loop::begin("bench", "ears", std::nullopt, std::nullopt)) std::abort();
  bench::PassTimes times(state, 1e3, {"ingest_ms", "vad_ms"});
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + 4800 > samples.size()) at = 0;
    const std::string chunk = b64(samples.data() + at, 4800);
    const auto at16 = voice_loop::resample_to_16k(std::span(samples).subspan(at, 4800), 48000);
    at += 4800;
    times.time(0, [&] {
      if (!voice_loop::voice_loop_ingest("bench", chunk, 48000)) std::abort();
    });
    times.time(1, [&] {
      for (std::size_t f = 0; f + voice_loop::kFrameSamples <= at16.size(); f += voice_loop::kFrameSamples)
        benchmark::DoNotOptimize(bare->speech_prob(std::span(at16).subspan(f, voice_loop::kFrameSamples)));
    });
  }
  times.report();
  times.report_ratio("ingest_over_vad", 0, 1);
  state.counters["over_goal_ms"] = times.summary(0).median - (2 * times.summary(1).median + 0.5);
  (void)voice_loop::end("bench");
  voice_loop::wait_for_jobs();
}
BENCHMARK(BM_IngestChunk)->Unit(benchmark::kMillisecond)->Iterations(300);

// Frames from the first frame the model hears as speech (0.5 or more) to the barge-in pause of a
// call whose agent is speaking.
void BM_BargeInDelay(benchmark::State& state) {
  testing::TempDataDir data;
  voice_loop::set_local_recognizer({[](const fs::path&, std::string_view) -> Status { return {}; },
                                    [](std::string_view, std::span<const float>, std::uint32_t, std::stop_token) -> Result<std::string> {
                                      return std::string("stop");
                                    }});
  const auto samples = clip(data.root(), 16000);
  double frames_after = -1;
  for (auto _ : state) {
    auto vad = voice_loop::SileroVad::load();
    std::size_t first_speech = 0;
    for (std::size_t f = 0; f + 512 <= samples.size(); f += 512)
      if (*vad->speech_prob(std::span(samples).subspan(f, 512)) >= 0.5f) {
        first_speech = f / 512 + 1;
        break;
      }
    if (!voice_loop::begin("barge", "ears", std::nullopt, std::nullopt)) std::abort();
    (void)voice_loop::loop_mod::handle_report("barge", voice_loop::LoopReport::kThinking);
    (void)voice_loop::loop_mod::handle_report("barge", voice_loop::LoopReport::kPlaybackStarted);
    std::size_t frame = 0;
    for (std::size_t f = 0; f + 512 <= samples.size(); f += 512) {
      ++frame;
      (void)voice_loop::ingest("barge", std::span(samples).subspan(f, 512), 16000);
      if (voice_loop::loop_mod::state_of("barge") == voice_loop::CallState::kInterrupted) break;
    }
    frames_after = static_cast<double>(frame) - static_cast<double>(first_speech);
    (void)voice_loop::end("barge");
    voice_loop::wait_for_jobs();
  }
  state.counters["barge_in_frames_after_speech"] = frames_after;
}
BENCHMARK(BM_BargeInDelay)->Iterations(1);

// The spoken utterance: espeak-ng without pauses between words, at 16 kHz, cut to `seconds`,
// with silence before and after.
std::vector<float> utterance(const fs::path& dir, double seconds) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "the weather is lovely this morning and the birds are singing in the garden ";
  const std::string cmd = fmt::format(
      "espeak-ng -v en -g 0 -w '{0}/u.wav' '{1}' >/dev/null 2>&1 && "
      "sox '{0}/u.wav' -r 16000 -c 1 -e floating-point -b 32 -t raw '{0}/u.f32' trim 0 {2} pad 0.5 1.0 >/dev/null 2>&1",
      dir.string(), text, seconds);
  if (std::system(cmd.c_str()) != 0) std::abort();
  const std::string bytes = testing::read_file(dir / "u.f32");
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The stand-in recognition server on a free port; killed by the destructor.
struct RecognitionServer {
  explicit RecognitionServer(const fs::path& dir) {
    fs::create_directories(dir / "ears");
    for (port = 47000; port < 48000; ++port) {
      http_client::Request r;
      r.url = fmt::format("http://127.0.0.1:{}/health", port);
      r.connect_timeout = std::chrono::milliseconds(200);
      if (!http_client::perform(r)) break;
    }
    pid = ::fork();
    if (pid == 0) {
      ::execl("/usr/bin/python3", "python3", QM_ASR_STANDIN, "-m", (dir / "ears/w.gguf").c_str(), "--port",
              std::to_string(port).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 400; ++i) {
      http_client::Request r;
      r.url = fmt::format("http://127.0.0.1:{}/health", port);
      if (auto got = http_client::perform(r); got && got->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(pid, SIGKILL);
    std::abort();
  }
  ~RecognitionServer() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::uint16_t port = 0;
  pid_t pid = -1;
};

// One 30 s utterance fed in 100 ms chunks as the voice loop gets it, each recognition finished
// before the next chunk (a recogniser that keeps up with speech, so no partial is skipped); the
// time of every recognition call is taken inside the recogniser. Beside it, in the same pass, one
// recognition of the whole utterance.
void BM_PartialsAgainstOneFinal(benchmark::State& state) {
  testing::TempDataDir data;
  RecognitionServer server(data.root());
  const auto samples = utterance(data.root(), 30.0);
  struct Call {
    std::size_t samples;
    double ms;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  auto recognise = [&](std::span<const float> pcm) -> Result<std::string> {
    const auto t0 = std::chrono::steady_clock::now();
    auto text = local_asr::post_transcription(server.port, "ears", "utterance.wav", ort_tts::wav_bytes_i16(pcm, 16000));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::lock_guard lock(mutex);
    calls.push_back({pcm.size(), ms});
    return text;
  };
  voice_loop::set_local_recognizer({[](const fs::path&, std::string_view) -> Status { return {}; },
                                    [&](std::string_view, std::span<const float> pcm, std::uint32_t, std::stop_token) {
                                      return recognise(pcm);
                                    }});
  bench::PassTimes times(state, 1e3, {"partials_total_ms", "one_final_ms", "final_in_loop_ms"});
  double partials = 0, sent_s = 0, final_s = 0;
  for (auto _ : state) {
    calls.clear();
    if (auto b = voice_loop::begin("long", "ears", std::nullopt, std::nullopt); !b) {
      state.SkipWithError(b.error().c_str());
      break;
    }
    for (std::size_t at = 0; at + 1600 <= samples.size(); at += 1600) {
      (void)voice_loop::ingest("long", std::span(samples).subspan(at, 1600), 16000);
      voice_loop::wait_for_jobs();
    }
    (void)voice_loop::end("long");
    voice_loop::wait_for_jobs();
    if (calls.size() < 2) {
      state.SkipWithError("the utterance was not transcribed with partials and a final");
      break;
    }
    // The last call is the utterance's final; every call before it a partial.
    double total = 0, sent = 0;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
      total += calls[i].ms;
      sent += static_cast<double>(calls[i].samples) / 16000.0;
    }
    times.add(0, total);
    times.add(2, calls.back().ms);
    partials = static_cast<double>(calls.size() - 1);
    sent_s = sent;
    final_s = static_cast<double>(calls.back().samples) / 16000.0;
    const std::vector<float> whole(samples.begin(), samples.end());
    bool heard = true;
    times.time(1, [&] {
      heard = local_asr::post_transcription(server.port, "ears", "utterance.wav", ort_tts::wav_bytes_i16(whole, 16000)).has_value();
    });
    if (!heard) {
      state.SkipWithError("the whole utterance was not transcribed");
      break;
    }
  }
  times.report();
  times.report_ratio("partials_over_one_final", 0, 1);
  state.counters["partials"] = partials;
  state.counters["partial_audio_s"] = sent_s;
  state.counters["final_audio_s"] = final_s;
  voice_loop::set_local_recognizer({});
}
BENCHMARK(BM_PartialsAgainstOneFinal)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
