// The voice loop's ingest of one 100 ms chunk at 48 kHz (decoding, resampling, framing, the VAD
// and the segmenter, the events) beside the VAD model's own cost on the same three frames in a
// bare loop, in the same pass. Goal: ingest_ms at most 2 × vad_ms + 0.5 ms (the counter
// over_goal_ms is ingest_ms − (2 × vad_ms + 0.5), at most 0 when the goal holds).
// Also: how many frames after the first speech frame of a spoken clip the barge-in is recorded
// (goal: at most 1), counted on the real model.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/base64.h"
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

}  // namespace
