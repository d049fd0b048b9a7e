/*
 * Runs each Qwen media call as a straight line: fetch the key, build a Call, post it, then turn
 * the decoded answer into a result record. The first failing step returns at once with its text in
 * `error`. Posting and decoding are left to frame.h, and rerank alone takes the raw body, because
 * it may have to decode it twice. Image and speech calls go on to download the address they get
 * back. No state is kept between calls.
 */
#include "qwen_api/calls.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "media_calls/multipart.h"
#include "qwen_api/frame.h"

namespace quillmere::qwen_api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The speech-to-text upload's usual boundary; another is drawn when the file holds it.
constexpr std::string_view kSttBoundary = "---qwen-stt-boundary---";

// nlohmann's objects keep their keys in ascending byte order, the order the service is sent.
std::string body_text(const json& body) { return body.dump(); }

}  // namespace

QwenEmbedResult qwen_embed_sync(QwenEmbedArgs args) {
  auto key = get_qwen_key();
  if (!key) return QwenEmbedResult::failed(key.error());
  // The one call here that sets `compatible`, so its path follows the compatible base; the others
  // leave it false and use the native base.
  const Call call{.request_label = "Qwen embed",
                  .parse_label = "Qwen embed",
                  .compatible = true,
                  .path = "/embeddings",
                  .body = body_text({{"model", args.model}, {"input", args.input}})};
  auto answer = post_for<QwenEmbedResponse>(call, *key);
  if (!answer) return QwenEmbedResult::failed(answer.error());
  std::vector<std::vector<double>> embeddings;
  embeddings.reserve(answer->data.size());
  for (QwenEmbedEntry& entry : answer->data) embeddings.push_back(std::move(entry.embedding));
  // An empty `data` list gives the default result: `success` false with no error.
  if (embeddings.empty()) return {};
  // Measured on the first vector alone; the others are not compared with it. It has to be read
  // before the return, where the vectors are moved out ahead of `dimensions` being set.
  const std::uint64_t dimensions = embeddings.front().size();
  return {.success = true, .embeddings = std::move(embeddings), .dimensions = dimensions, .error = std::nullopt};
}

QwenRerankResult qwen_rerank_sync(QwenRerankArgs args) {
  auto key = get_qwen_key();
  if (!key) return QwenRerankResult::failed(key.error());
  // With no `top_n` every document is asked for: 7 documents send 7. A given value is sent as it
  // stands, even 0 or one above the document count.
  const std::uint64_t top_n = args.top_n ? *args.top_n : args.documents.size();
  const Call call{.request_label = "Qwen rerank",
                  .parse_label = "Qwen rerank",
                  .path = "/services/rerank/text-rerank",
                  .body = body_text({{"model", args.model},
                                     {"input", {{"query", args.query}, {"documents", args.documents}}},
                                     {"parameters", {{"top_n", top_n}}}})};
  auto body = post_raw(call, *key);
  if (!body) return QwenRerankResult::failed(body.error());
  // For a body such as {"output": {"results": [...]}} this first decode succeeds with `results`
  // absent, which is what leads to the second decode of the same text below.
  auto answer = codec::decode_text<QwenRerankResponse>(*body);
  if (!answer) return QwenRerankResult::failed("Qwen rerank parse failed: " + answer.error());
  // The native service nests its results under "output"; a top-level list is read as well.
  if (!answer->results) {
    auto nested = codec::decode_text<QwenRerankNested>(*body);
    if (!nested) return QwenRerankResult::failed("Qwen rerank parse failed: " + nested.error());
    if (nested->output) answer->results = std::move(nested->output->results);
  }
  std::vector<QwenRerankEntry> results;
  // The order of the answer is kept and nothing is sorted here. An entry without a score counts as
  // 0.0, and if neither form held a list the loop runs over an empty one.
  for (const QwenRerankApiEntry& entry : answer->results.value_or(std::vector<QwenRerankApiEntry>{}))
    results.push_back({.index = entry.index, .relevance_score = entry.relevance_score.value_or(0.0)});
  if (results.empty()) return {};
  return {.success = true, .results = std::move(results), .error = std::nullopt};
}

QwenImageResult qwen_generate_image_sync(QwenImageArgs args) {
  auto key = get_qwen_key();
  if (!key) return QwenImageResult::failed(key.error());
  if (args.save_path) {
    if (auto checked = check_save_path(*args.save_path); !checked) return QwenImageResult::failed(checked.error());
  }
  const Call call{.request_label = "Qwen image generate",
                  .parse_label = "Qwen image",
                  .path = "/services/aigc/text2image/image-synthesis",
                  .body = body_text({{"model", args.model}, {"input", {{"prompt", args.prompt}}}})};
  auto answer = post_for<QwenImageResponse>(call, *key);
  if (!answer) return QwenImageResult::failed(answer.error());
  // A missing output, a missing list and an empty list all end the same way, and the check guards
  // the front() below.
  if (!answer->output || !answer->output->results || answer->output->results->empty()) return {};
  std::string url = std::move(answer->output->results->front().url);
  // Without a save path the address itself is the whole result and nothing is downloaded.
  if (!args.save_path) return {.success = true, .image_url = std::move(url), .image_path = std::nullopt, .error = std::nullopt};
  // The image exists at the service even though saving it failed, so the address is returned
  // beside the error and the caller can still use it.
  if (auto saved = download_to_path(url, *args.save_path); !saved)
    return {.success = false, .image_url = std::move(url), .image_path = std::nullopt, .error = saved.error()};
  return {.success = true, .image_url = std::move(url), .image_path = std::move(args.save_path), .error = std::nullopt};
}

QwenVideoResult qwen_generate_video_sync(QwenVideoArgs args) {
  auto key = get_qwen_key();
  if (!key) return QwenVideoResult::failed(key.error());
  const Call call{.request_label = "Qwen video generate",
                  .parse_label = "Qwen video",
                  .path = "/services/aigc/video-generation/generate",
                  .body = body_text({{"model", args.model}, {"input", {{"prompt", args.prompt}}}})};
  auto answer = post_for<QwenVideoSubmitResponse>(call, *key);
  if (!answer) return QwenVideoResult::failed(answer.error());
  std::optional<std::string> task_id = answer->output ? std::move(answer->output->task_id) : std::nullopt;
  // Success means only that a task id came back. An answer without one gives `success` false and a
  // null error.
  const bool found = task_id.has_value();
  return {.success = found, .task_id = std::move(task_id), .error = std::nullopt};
}

QwenSttResult qwen_speech_to_text_sync(QwenSttArgs args) {
  auto key = get_qwen_key();
  if (!key) return QwenSttResult::failed(key.error());
  // The file is read whole into memory before anything is sent, so an unreadable file costs no
  // request.
  auto audio = fsio::read_file(fs::path(args.audio_path));
  if (!audio) return QwenSttResult::failed(fmt::format("Failed to read audio file: {}", audio.error()));
  // The parts are sent in the order listed. The audio bytes are moved into the form, not copied,
  // so `audio` is spent afterwards.
  media_calls::MultipartBody form = media_calls::build_multipart(
      kSttBoundary,
      {{.name = "model", .filename = std::nullopt, .content_type = std::nullopt, .bytes = args.model},
       {.name = "file",
        .filename = media_calls::upload_file_name(args.audio_path, "audio.wav"),
        .content_type = "application/octet-stream",
        .bytes = std::move(*audio)}});
  // The content type has to come from the form, because the boundary in use may not be
  // kSttBoundary. It is taken before the form's bytes are moved out, as members are initialised in
  // the order written.
  const Call call{.request_label = "Qwen STT",
                  .parse_label = "Qwen STT",
                  .path = "/services/audio/asr/transcriptions",
                  .content_type = form.content_type(),
                  .body = std::move(form.bytes)};
  auto answer = post_for<QwenSttResponse>(call, *key);
  if (!answer) return QwenSttResult::failed(answer.error());
  std::optional<std::string> text = answer->output ? std::move(answer->output->text) : std::nullopt;
  // An empty transcript that is present still counts as success; only an absent `text` does not.
  const bool found = text.has_value();
  return {.success = found, .text = std::move(text), .error = std::nullopt};
}

QwenTtsResult qwen_text_to_speech_sync(QwenTtsArgs args) {
  auto key = get_qwen_key();
  if (!key) return QwenTtsResult::failed(key.error());
  if (auto checked = check_save_path(args.save_path); !checked) return QwenTtsResult::failed(checked.error());
  const Call call{.request_label = "Qwen TTS",
                  .parse_label = "Qwen TTS",
                  .path = "/services/audio/tts",
                  .body = body_text({{"model", args.model}, {"input", {{"text", args.input}}}})};
  auto answer = post_for<QwenTtsResponse>(call, *key);
  if (!answer) return QwenTtsResult::failed(answer.error());
  // The address sits three optional levels deep, and each must be tested before the next is read.
  // Here a missing address gets an error text of its own.
  if (!answer->output || !answer->output->audio || !answer->output->audio->url)
    return QwenTtsResult::failed("Qwen TTS: no audio URL in response");
  // The result has no member for the address, so a failed download reports the error alone, unlike
  // the image call.
  if (auto saved = download_to_path(*answer->output->audio->url, args.save_path); !saved) return QwenTtsResult::failed(saved.error());
  return {.success = true, .audio_path = std::move(args.save_path), .error = std::nullopt};
}

}  // namespace quillmere::qwen_api
