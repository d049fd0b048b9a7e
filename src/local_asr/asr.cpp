/*
 * Turns audio into text by posting it as a form to a speech server on the loopback address. Both
 * transcribe functions first settle the model and its server's port, then hand their bytes to one
 * shared upload step, which builds the form, sends it and gives the answer to the JSON reader.
 * Samples in memory are packed as a WAV, or dropped when silent, while a file goes up unchanged.
 * Failures come back as result values carrying a text.
 */
#include "local_asr/asr.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "local_runtime/model_serving.h"
#include "media_calls/multipart.h"
#include "ort_tts/wav.h"
#include "utils/data_dir.h"

namespace quillmere::local_asr {

namespace {

constexpr std::string_view kCrlf = "\r\n";

// Checks the byte structure: a lead byte announces the length and each following byte must look
// like 10xxxxxx. The empty string passes.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // For example 0xC3 shifted by 5 is 0x6, so two bytes, and 0xE2 shifted by 4 is 0xE, so three.
    // A continuation byte in lead position, such as 0x80, matches no pattern and gives 0.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The model checked in the located data directory, then the port of its server.
Result<std::uint16_t> server_for(std::string_view model_id) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  // Resolved here just for its error: the server is ensured by id, so an unusable model is refused
  // before a start is tried.
  if (auto launch = local_runtime::resolve_asr_server_in(*data, model_id); !launch) return fail(std::move(launch.error()));
  return local_runtime::ensure_asr_server(model_id);
}

}  // namespace

media_calls::MultipartBody transcription_multipart_body(std::string_view boundary, std::string_view model_id,
                                                       std::string_view file_name, std::string audio) {
  return media_calls::build_multipart(
      boundary, {{.name = "model", .filename = std::nullopt, .content_type = std::nullopt, .bytes = std::string(model_id)},
                 {.name = "file",
                  .filename = std::string(file_name),
                  .content_type = "application/octet-stream",
                  .bytes = std::move(audio)}});
}

Result<std::string> parse_transcription_json(std::string_view body) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("local_runtime: transcription response invalid: ") + e.what());
  }
  // The order matters: the key is looked up after the value is known to be an object, and its type
  // is tested before the string is taken.
  if (!doc.is_object() || !doc.contains("text") || !doc["text"].is_string())
    return fail(std::string("local_runtime: transcription response carried no text"));
  const std::string text = doc["text"].get<std::string>();
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Text of nothing but whitespace is an error here, whereas a silent clip in transcribe_pcm
  // succeeds with the empty string.
  if (first == std::string::npos) return fail(std::string("local_runtime: transcription response carried no text"));
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  // For "  hi\n" first is 2 and last is 3, so two characters are kept.
  return text.substr(first, last - first + 1);
}

Result<std::string> post_transcription(std::uint16_t port, std::string_view model_id, std::string_view file_name,
                                       std::string_view audio) {
  http_client::Request r;
  r.method = "POST";
  r.url = fmt::format("http://127.0.0.1:{}/v1/audio/transcriptions", port);
  media_calls::MultipartBody form = transcription_multipart_body(kBoundary, model_id, file_name, std::string(audio));
  // Asked of the finished form, not built from kBoundary, because the boundary may have been moved
  // to avoid the audio's bytes.
  r.headers = {{"Content-Type", form.content_type()}};
  r.body = std::move(form.bytes);
  r.total_timeout = std::chrono::seconds(300);
  // As long as the total, so a server that stays quiet while it computes is not cut off earlier.
  r.idle_timeout = std::chrono::seconds(300);
  auto got = http_client::perform(r);
  if (!got) {
    if (got.error().kind == http_client::Error::Kind::kTooLarge)
      return fail("local_runtime: transcription read failed: " + got.error().message);
    return fail("local_runtime: transcription request failed: " + got.error().message);
  }
  if (got->status >= 400)
    return fail(fmt::format("local_runtime: transcription request failed: the server answered HTTP {}", got->status));
  if (!valid_utf8(got->body)) return fail(std::string("local_runtime: transcription read failed: the answer is not UTF-8 text"));
  return parse_transcription_json(got->body);
}

Result<std::string> transcribe_pcm(std::string_view model_id, std::span<const float> samples, std::uint32_t sample_rate) {
  auto port = server_for(model_id);
  if (!port) return fail(std::move(port.error()));
  // NaN counts as no sound; the comparison is false for it.
  const bool sound = std::any_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) >= kSilencePeak; });
  // An empty span ends here too. The server was already ensured above, so a missing model is
  // reported even for silence.
  if (!sound) return std::string();
  return post_transcription(*port, model_id, "chunk.wav", ort_tts::wav_bytes_i16(samples, sample_rate));
}

Result<std::string> transcribe_with_llama_asr(std::string_view model_id, const std::filesystem::path& audio_path) {
  auto port = server_for(model_id);
  if (!port) return fail(std::move(port.error()));
  auto bytes = fsio::read_file(audio_path);
  if (!bytes) return fail("local_runtime: audio unreadable: " + bytes.error());
  return post_transcription(*port, model_id, media_calls::upload_file_name(audio_path.string(), "audio.wav"), *bytes);
}

}  // namespace quillmere::local_asr
