// The voice loop's part of the wiring: the local speech recogniser it transcribes with (the
// local runtime's speech-recognition server), and the chat prompt's take of the recall it armed.
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_client/http_client.h"
#include "local_runtime/model_serving.h"
#include "ort_tts/wav.h"
#include "program/wiring.h"
#include "prompt_contributors/outside_sources.h"
#include "voice_loop/capture.h"
#include "voice_loop/prefetch.h"

namespace quillmere::program {

namespace {

constexpr std::string_view kBoundary = "qm-voice-loop-chunk";

// One transcription on the model's local server: the samples as a 16-bit WAV "chunk.wav" in a
// multipart POST to its /v1/audio/transcriptions; the answer's "text", trimmed, never empty.
Result<std::string> transcribe_locally(std::string_view model, std::span<const float> pcm, std::uint32_t rate,
                                       std::stop_token stop) {
  auto port = local_runtime::ensure_asr_server(model);
  if (!port) return fail(port.error());
  http_client::Request request;
  request.method = "POST";
  request.url = fmt::format("http://127.0.0.1:{}/v1/audio/transcriptions", *port);
  request.headers = {{"Content-Type", fmt::format("multipart/form-data; boundary={}", kBoundary)}};
  request.body = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"chunk.wav\"\r\nContent-Type: audio/wav\r\n\r\n{1}"
      "\r\n--{0}--\r\n",
      kBoundary, ort_tts::wav_bytes_i16(pcm, rate));
  request.total_timeout = std::chrono::seconds(300);
  request.idle_timeout = std::chrono::seconds(300);
  auto response = http_client::perform(request, stop);
  if (!response) return fail("local_runtime: transcription request failed: " + response.error().message);
  if (response->status >= 400) return fail(fmt::format("local_runtime: transcription answered HTTP {}", response->status));
  auto doc = nlohmann::json::parse(response->body, nullptr, false);
  std::string text;
  if (doc.is_object() && doc.contains("text") && doc["text"].is_string()) text = doc["text"].get<std::string>();
  const auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return fail("local_runtime: transcription response carried no text");
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

void install_voice_providers() {
  voice_loop::set_local_recognizer({
      [](const std::filesystem::path& data, std::string_view model) -> Status {
        auto spec = local_runtime::resolve_asr_spec_in(data, model);
        if (!spec) return fail(spec.error());
        return {};
      },
      &transcribe_locally,
  });
  auto sources = prompt_contributors::memory_sources();
  sources.take_armed_recall = [](std::string_view agent, std::string_view chat) {
    return voice_loop::prefetch::take_armed(agent, chat);
  };
  prompt_contributors::set_memory_sources(std::move(sources));
}

}  // namespace quillmere::program
