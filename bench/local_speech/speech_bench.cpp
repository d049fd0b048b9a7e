// The local speech engines' figures, each beside its baseline in the same pass. The models are the
// tests' stand-in graphs (no speech model can be had here), so the figures show what the engines
// add around a model run, not a real model's speed.
//
// - codec_over_audio: decoding a batch of 40 frames (3.2 s of audio) with the stand-in codec,
//   over 3.2 s. Goal: at most 0.05.
// - one-shot synthesis: the load of the four graphs, the table and the style (load_ms) beside the
//   speaking of one sentence (infer_ms): what loading per request costs.
// - first streamed piece: the first WAV of a stream session (its model loaded once) beside a
//   one-shot synthesis of the same sentence, load included.
// - transcribe_over_curl: a 10 s clip uploaded to a stand-in recognition server beside
//   `curl -F file=@clip.wav` of the same clip to the same server. Goal: ours ≤ curl + 10 ms.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "http_client/http_client.h"
#include "local_asr/asr.h"
#include "moss_nano/nano_synthesize.h"
#include "ort_codec/codec_decoder.h"
#include "ort_tts/stack.h"
#include "ort_tts/synth.h"
#include "ort_tts/wav.h"
#include "support/pass_times.h"
#include "support/temp_dir.h"

namespace {

using namespace quillmere;
namespace fs = std::filesystem;

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::abort();
}

void BM_CodecBatch(benchmark::State& state) {
  testing::TempDir dir;
  run(fmt::format("/usr/bin/python3 {} {}", QM_MAKE_CODEC_SCRIPT, (dir.path() / "codec").string()));
  auto decoder = ort_codec::MossCodecDecoder::load(dir.path() / "codec");
  if (!decoder) std::abort();
  std::vector<ort_codec::CodecFrame> frames(40);
  for (std::size_t t = 0; t < frames.size(); ++t) frames[t] = {static_cast<std::int64_t>(t), 1, 2};
  bench::PassTimes times(state, 1e3, {"decode_ms", "audio_ms"});
  std::optional<std::vector<float>> tail;
  for (auto _ : state) {
    times.time(0, [&] {
      auto out = decoder->decode_chunk(frames, tail, false);
      if (!out) std::abort();
      tail = std::move(out->second);
    });
    times.add(1, 3200.0);
  }
  times.report();
  times.report_ratio("codec_over_audio", 0, 1);
}
BENCHMARK(BM_CodecBatch)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SupertonicLoadAgainstInference(benchmark::State& state) {
  testing::TempDataDir data;
  run(fmt::format("/usr/bin/python3 {} {}", QM_MAKE_STACK_SCRIPT, (data.data() / "models/user/st").string()));
  bench::PassTimes times(state, 1e3, {"load_ms", "infer_ms"});
  for (auto _ : state) {
    std::optional<ort_tts::SupertonicSynth> synth;
    std::optional<ort_tts::VoiceStyle> style;
    times.time(0, [&] {
      auto stack = ort_tts::resolve_supertonic_stack_in(data.located(), "st");
      auto loaded = ort_tts::SupertonicSynth::load(*stack);
      auto s = ort_tts::load_voice_style(stack->styles.front());
      if (!loaded || !s) std::abort();
      synth.emplace(std::move(*loaded));
      style.emplace(std::move(*s));
    });
    times.time(1, [&] {
      if (!synth->call("The quick brown fox jumps over the lazy dog.", "en", *style)) std::abort();
    });
  }
  times.report();
  times.report_ratio("load_over_infer", 0, 1);
}
BENCHMARK(BM_SupertonicLoadAgainstInference)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_NanoFirstPieceAgainstOneShot(benchmark::State& state) {
  testing::TempDataDir data;
  run(fmt::format("/usr/bin/python3 {} {}", QM_MAKE_NANO_SCRIPT, (data.data() / "models/user/nano").string()));
  auto session = moss_nano::open_nano_stream_in(data.located(), "nano", ort_tts::DefaultVoice{});
  if (!session) std::abort();
  const std::string sentence = "Hello there, how are you today?";
  ort_tts::TtsRequest request;
  request.model_id = "nano";
  request.text = sentence;
  request.out_path = data.root() / "one-shot.wav";
  bench::PassTimes times(state, 1e3, {"first_piece_ms", "one_shot_ms"});
  for (auto _ : state) {
    times.time(0, [&] {
      if (!(*session)->speak(sentence)) std::abort();
    });
    times.time(1, [&] {
      if (!moss_nano::synthesize_with_moss_nano_in(data.located(), request)) std::abort();
    });
  }
  times.report();
  times.report_ratio("first_piece_over_one_shot", 0, 1);
}
BENCHMARK(BM_NanoFirstPieceAgainstOneShot)->Unit(benchmark::kMillisecond)->Iterations(20);

std::uint16_t free_port() {
  for (std::uint16_t port = 47000; port < 48000; ++port) {
    http_client::Request r;
    r.url = fmt::format("http://127.0.0.1:{}/health", port);
    r.connect_timeout = std::chrono::milliseconds(200);
    if (!http_client::perform(r)) return port;
  }
  std::abort();
}

void BM_TranscribeAgainstCurl(benchmark::State& state) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "ears");
  const std::uint16_t port = free_port();
  const pid_t server = ::fork();
  if (server == 0) {
    ::execl("/usr/bin/python3", "python3", QM_ASR_STANDIN, "-m", (dir.path() / "ears/w.gguf").c_str(), "--port",
            std::to_string(port).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    http_client::Request r;
    r.url = fmt::format("http://127.0.0.1:{}/health", port);
    if (auto got = http_client::perform(r); got && got->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::vector<float> clip(160000);
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.3f * std::sin(6.2831855f * 220.0f * static_cast<float>(i) / 16000.0f);
  const fs::path wav = dir.path() / "clip.wav";
  if (!ort_tts::write_wav_i16(wav, clip, 16000)) std::abort();
  const std::string curl = fmt::format(
      "curl -s -o /dev/null -F model=ears -F file=@{} http://127.0.0.1:{}/v1/audio/transcriptions", wav.string(), port);
  bench::PassTimes times(state, 1e3, {"transcribe_ms", "curl_ms"});
  for (auto _ : state) {
    times.time(0, [&] {
      if (!local_asr::post_transcription(port, "ears", "chunk.wav", ort_tts::wav_bytes_i16(clip, 16000))) std::abort();
    });
    times.time(1, [&] { run(curl); });
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  times.report();
  times.report_ratio("transcribe_over_curl", 0, 1);
}
BENCHMARK(BM_TranscribeAgainstCurl)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
