#include "z_ai_api/calls.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/codec.h"
#include "fsio/file_io.h"
#include "media_calls/api_call.h"
#include "media_calls/media_save.h"
#include "media_calls/multipart.h"

namespace quillmere::z_ai_api {

namespace {

using nlohmann::json;

constexpr media_calls::Provider kZai{kProviderId, kLiveHost, "/api/paas/v4", kKeyMissing};

// The one-field answer of a transcription or an OCR upload: the call's key, file read, upload
// and parse, each failure in the call's own words.
struct UploadTexts {
  std::string_view path, boundary, fallback_name, read_failed, request_failed, parse_failed;
};

template <class Answer>
Result<Answer> upload(const media_calls::Call& call, const UploadTexts& t, const std::string& model,
                      const std::string& file_path) {
  auto file = fsio::read_file(file_path);
  if (!file) return fail(fmt::format("{}{}", t.read_failed, file.error()));
  auto body = media_calls::post_model_and_file(call, t.path, t.boundary, model,
                                               media_calls::upload_file_name(file_path, t.fallback_name),
                                               std::move(*file));
  if (!body) return fail(fmt::format("{}{}", t.request_failed, body.error()));
  auto answer = codec::decode_text<Answer>(*body);
  if (!answer) return fail(fmt::format("{}{}", t.parse_failed, answer.error()));
  return answer;
}

}  // namespace

Result<std::string> get_zai_key() { return media_calls::provider_key(kZai); }

Status download_to_path(const std::string& url, const std::string& path) {
  return media_calls::download_agent_media(url, path, "Z.AI image");
}

std::optional<std::string> ocr_text(const ZaiOcrResponse& answer) {
  if (answer.content) return answer.content;
  std::string joined;
  bool first = true;
  for (const ZaiOcrPage& page : answer.pages) {
    if (!page.content) continue;
    if (!first) joined += "\n\n";
    joined += *page.content;
    first = false;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

ZaiOcrResult zai_ocr_sync(ZaiOcrArgs args) {
  constexpr UploadTexts kTexts{"/tools/layout-parsing", kOcrBoundary, "document.png", "Failed to read file: ",
                               "Z.AI OCR request failed: ", "Z.AI OCR parse failed: "};
  auto call = media_calls::start_call(kZai, kTexts.request_failed);
  if (!call) return ZaiOcrResult::failed(std::move(call.error()));
  auto answer = upload<ZaiOcrResponse>(*call, kTexts, args.model, args.file_path);
  if (!answer) return ZaiOcrResult::failed(std::move(answer.error()));
  ZaiOcrResult result;
  result.text = ocr_text(*answer);
  result.success = result.text.has_value();
  return result;
}

ZaiTranscribeResult zai_transcribe_sync(ZaiTranscribeArgs args) {
  constexpr UploadTexts kTexts{"/audio/transcriptions",         kTranscribeBoundary,
                               "audio.wav",                     "Failed to read audio file: ",
                               "Z.AI transcribe request failed: ", "Z.AI transcribe parse failed: "};
  auto call = media_calls::start_call(kZai, kTexts.request_failed);
  if (!call) return ZaiTranscribeResult::failed(std::move(call.error()));
  auto answer = upload<ZaiTranscribeResponse>(*call, kTexts, args.model, args.audio_path);
  if (!answer) return ZaiTranscribeResult::failed(std::move(answer.error()));
  ZaiTranscribeResult result;
  result.success = answer->text.has_value();
  result.text = std::move(answer->text);
  return result;
}

ZaiImageResult zai_generate_image_sync(ZaiImageArgs args) {
  constexpr std::string_view kRequest = "Z.AI image generate request failed: ";
  auto call = media_calls::start_call(kZai, kRequest);
  if (!call) return ZaiImageResult::failed(std::move(call.error()));
  // A path that could never be saved to is refused before the image is paid for.
  if (args.save_path) {
    if (auto target = media_calls::agent_media_target(*args.save_path); !target) {
      return ZaiImageResult::failed(fmt::format("Z.AI image save failed: {}", target.error()));
    }
  }
  auto body = media_calls::post_json(*call, "/image/generate", json{{"model", args.model}, {"prompt", args.prompt}});
  if (!body) return ZaiImageResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<ZaiImageResponse>(*body);
  if (!answer) return ZaiImageResult::failed(fmt::format("Z.AI image parse failed: {}", answer.error()));
  ZaiImageResult result;
  if (answer->data && !answer->data->empty()) result.image_url = std::move(answer->data->front().url);
  if (result.image_url && args.save_path) {
    if (auto saved = download_to_path(*result.image_url, *args.save_path); !saved) {
      result.error = std::move(saved.error());
      return result;
    }
    result.image_path = *args.save_path;
  }
  result.success = result.image_url.has_value();
  return result;
}

ZaiVideoResult zai_generate_video_sync(ZaiVideoArgs args) {
  constexpr std::string_view kRequest = "Z.AI video generate request failed: ";
  auto call = media_calls::start_call(kZai, kRequest);
  if (!call) return ZaiVideoResult::failed(std::move(call.error()));
  auto body = media_calls::post_json(*call, "/video/generate", json{{"model", args.model}, {"prompt", args.prompt}});
  if (!body) return ZaiVideoResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<ZaiVideoSubmitResponse>(*body);
  if (!answer) return ZaiVideoResult::failed(fmt::format("Z.AI video parse failed: {}", answer.error()));
  ZaiVideoResult result;
  result.success = answer->task_id.has_value();
  result.task_id = std::move(answer->task_id);
  return result;
}

}  // namespace quillmere::z_ai_api
