/*
 * Sends embedding, fill-in-the-middle, OCR, transcription and speech requests to Mistral and turns
 * each answer into a result struct. Every function first gets a Call from start, then posts, and
 * the first step that fails ends it with a failed result. The JSON answers are decoded into
 * response records before anything is taken from them; speech output is the exception, as its
 * response body is the audio and goes straight to a file.
 */
#include "mistral_api/calls.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/codec.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "media_calls/api_call.h"
#include "media_calls/media_save.h"
#include "media_calls/media_type.h"
#include "media_calls/multipart.h"

namespace quillmere::mistral_api {

namespace {

using nlohmann::json;

constexpr media_calls::Provider kMistral{kProviderId, kLiveHost, "/v1", kKeyMissing};

Result<media_calls::Call> start(std::string_view request_failed) { return media_calls::start_call(kMistral, request_failed); }

using media_calls::post_json;

}  // namespace

Result<std::string> get_mistral_key() { return media_calls::provider_key(kMistral); }

MistralEmbedResult mistral_embed_sync(MistralEmbedArgs args) {
  constexpr std::string_view kRequest = "Mistral embed request failed: ";
  auto call = start(kRequest);
  // start was given the request prefix itself, so its error is passed on as it stands; an error
  // from post_json gets the prefix added here. The other calls follow the same split.
  if (!call) return MistralEmbedResult::failed(std::move(call.error()));
  auto body = post_json(*call, "/embeddings", json{{"model", args.model}, {"input", args.input}});
  if (!body) return MistralEmbedResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<MistralEmbedResponse>(*body);
  if (!answer) return MistralEmbedResult::failed(fmt::format("Mistral embed parse failed: {}", answer.error()));
  std::vector<std::vector<double>> embeddings;
  embeddings.reserve(answer->data.size());
  for (MistralEmbedEntry& entry : answer->data) {
    // The service's values are 32-bit floats: held as such, so each reads back the same.
    for (double& v : entry.embedding) v = static_cast<double>(static_cast<float>(v));
    embeddings.push_back(std::move(entry.embedding));
  }
  MistralEmbedResult result;
  // An answer that decodes well but holds no vectors is not a success, and then both dimensions
  // and embeddings stay unset. Otherwise dimensions is the length of the first vector.
  result.success = !embeddings.empty();
  if (!embeddings.empty()) {
    result.dimensions = embeddings.front().size();
    result.embeddings = std::move(embeddings);
  }
  return result;
}

MistralFimResult mistral_fim_sync(MistralFimArgs args) {
  constexpr std::string_view kRequest = "Mistral FIM request failed: ";
  auto call = start(kRequest);
  if (!call) return MistralFimResult::failed(std::move(call.error()));
  // The text before the gap goes out as "prompt" and the text after it as "suffix". A temperature
  // that was not given is sent as 0, and streaming is off because the answer is decoded in one
  // piece.
  json request{{"model", args.model},           {"prompt", args.prefix},
               {"suffix", args.suffix},         {"max_tokens", args.max_tokens},
               {"temperature", args.temperature.value_or(0.0)}, {"stream", false}};
  // Without a system prompt the key is left out altogether and not sent as null.
  if (args.system_prompt) request["system_prompt"] = *args.system_prompt;
  auto body = post_json(*call, "/fim/completions", request);
  if (!body) return MistralFimResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<MistralFimResponse>(*body);
  if (!answer) return MistralFimResult::failed(fmt::format("Mistral FIM parse failed: {}", answer.error()));
  MistralFimResult result;
  // Only the first choice is used. Its finish reason is kept even when it carries no message, so a
  // result without content can still tell why the model stopped.
  if (!answer->choices.empty()) {
    MistralFimChoice& first = answer->choices.front();
    if (first.message) result.content = std::move(first.message->content);
    result.finish_reason = std::move(first.finish_reason);
  }
  // Presence decides, not length: an empty completion is still a success.
  result.success = result.content.has_value();
  return result;
}

MistralOcrResult mistral_ocr_sync(MistralOcrArgs args) {
  constexpr std::string_view kRequest = "Mistral OCR request failed: ";
  auto call = start(kRequest);
  if (!call) return MistralOcrResult::failed(std::move(call.error()));
  // Read only after start has succeeded, so a call that cannot start does not load the file.
  auto file = fsio::read_file(args.image_path);
  if (!file) return MistralOcrResult::failed(fmt::format("Failed to read image file: {}", file.error()));
  const std::string data_url = fmt::format("data:{};base64,{}", media_calls::document_media_type(args.image_path, *file),
                                           crypto::base64_encode(*file));
  json document{{"type", args.document_type}};
  // The document type serves both as the value of "type" and as the name of the key that holds the
  // data. With "image_url" the document becomes {"type": "image_url", "image_url": "data:..."}.
  document[args.document_type] = data_url;
  auto body = post_json(*call, "/ocr", json{{"model", args.model}, {"document", std::move(document)}});
  if (!body) return MistralOcrResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<MistralOcrResponse>(*body);
  if (!answer) return MistralOcrResult::failed(fmt::format("Mistral OCR parse failed: {}", answer.error()));
  std::string joined;
  bool first = true;
  std::vector<MistralOcrPage> pages;
  pages.reserve(answer->pages.size());
  for (MistralOcrApiPage& page : answer->pages) {
    if (page.markdown) {
      // The flag, and not an empty joined, decides on the separator, so a first page with empty
      // markdown still counts as a page. Pages "A", one without markdown, and "B" give "A", a
      // blank line and "B".
      if (!first) joined += "\n\n";
      joined += *page.markdown;
      first = false;
    }
    // Each page is listed, with or without markdown. The move has to come after the text was
    // appended to joined, since it empties the page's own copy.
    pages.push_back({.index = page.index, .markdown = std::move(page.markdown)});
  }
  MistralOcrResult result;
  // Here the length does count: when the joined text is empty the result is no success and text
  // stays unset, though the pages are still returned.
  result.success = !joined.empty();
  if (!joined.empty()) result.text = std::move(joined);
  result.pages = std::move(pages);
  return result;
}

MistralSttResult mistral_speech_to_text_sync(MistralSttArgs args) {
  constexpr std::string_view kRequest = "Mistral STT request failed: ";
  auto call = start(kRequest);
  if (!call) return MistralSttResult::failed(std::move(call.error()));
  auto file = fsio::read_file(args.audio_path);
  if (!file) return MistralSttResult::failed(fmt::format("Failed to read audio file: {}", file.error()));
  // The audio goes out as a multipart form and not as base64 in JSON. The file's bytes are moved
  // into the call, so they must not be used after this.
  auto body = media_calls::post_model_and_file(*call, "/audio/transcriptions", kSttBoundary, args.model,
                                               media_calls::upload_file_name(args.audio_path, "audio.wav"),
                                               std::move(*file));
  if (!body) return MistralSttResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<MistralSttResponse>(*body);
  if (!answer) return MistralSttResult::failed(fmt::format("Mistral STT parse failed: {}", answer.error()));
  MistralSttResult result;
  // Read before the move in the next line. An empty transcript counts as a success; only an answer
  // without the text field does not.
  result.success = answer->text.has_value();
  result.text = std::move(answer->text);
  return result;
}

MistralTtsResult mistral_text_to_speech_sync(MistralTtsArgs args) {
  constexpr std::string_view kRequest = "Mistral TTS request failed: ";
  auto call = start(kRequest);
  if (!call) return MistralTtsResult::failed(std::move(call.error()));
  // Refused before anything is paid for.
  if (auto target = media_calls::agent_media_target(args.save_path); !target) {
    return MistralTtsResult::failed(fmt::format("Failed to save audio file: {}", target.error()));
  }
  auto audio = post_json(*call, "/audio/speech", json{{"model", args.model}, {"input", args.input}});
  if (!audio) return MistralTtsResult::failed(fmt::format("{}{}", kRequest, audio.error()));
  // The target found before the request served only as a check; saving starts again from the path
  // as given, and can still fail after the audio has been received.
  if (auto saved = media_calls::save_agent_media(args.save_path, *audio); !saved) {
    return MistralTtsResult::failed(fmt::format("Failed to save audio file: {}", saved.error()));
  }
  // audio_path repeats the caller's own path and not the target that media_calls worked out from
  // it.
  return {.success = true, .audio_path = args.save_path, .error = {}};
}

}  // namespace quillmere::mistral_api
