#include "xai_api/calls.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/codec.h"
#include "fsio/file_io.h"
#include "media_calls/api_call.h"
#include "media_calls/media_save.h"
#include "media_calls/multipart.h"

namespace quillmere::xai_api {

namespace {

using nlohmann::json;

constexpr media_calls::Provider kXai{kProviderId, kLiveHost, "/v1", kKeyMissing};

}  // namespace

Result<std::string> get_xai_key() { return media_calls::provider_key(kXai); }

Status download_to_path(const std::string& url, const std::string& path) {
  return media_calls::download_agent_media(url, path, "xAI");
}

XaiImageResult xai_generate_image_sync(XaiImageArgs args) {
  constexpr std::string_view kRequest = "xAI image request failed: ";
  auto call = media_calls::start_call(kXai, kRequest);
  if (!call) return XaiImageResult::failed(std::move(call.error()));
  // A path that could never be saved to is refused before the image is paid for.
  if (args.save_path) {
    if (auto target = media_calls::agent_media_target(*args.save_path); !target) {
      return XaiImageResult::failed(fmt::format("xAI save failed: {}", target.error()));
    }
  }
  auto body = media_calls::post_json(*call, "/images/generations", json{{"model", args.model}, {"prompt", args.prompt}});
  if (!body) return XaiImageResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<XaiImageResponse>(*body);
  if (!answer) return XaiImageResult::failed(fmt::format("xAI image parse failed: {}", answer.error()));
  XaiImageResult result;
  if (!answer->data.empty()) result.image_url = std::move(answer->data.front().url);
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

XaiVideoResult xai_generate_video_sync(XaiVideoArgs args) {
  constexpr std::string_view kRequest = "xAI video request failed: ";
  auto call = media_calls::start_call(kXai, kRequest);
  if (!call) return XaiVideoResult::failed(std::move(call.error()));
  auto body = media_calls::post_json(*call, "/video/generations", json{{"model", args.model}, {"prompt", args.prompt}});
  if (!body) return XaiVideoResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<XaiVideoSubmitResponse>(*body);
  if (!answer) return XaiVideoResult::failed(fmt::format("xAI video parse failed: {}", answer.error()));
  XaiVideoResult result;
  result.task_id = answer->task_id ? std::move(answer->task_id) : std::move(answer->id);
  result.success = result.task_id.has_value();
  return result;
}

XaiSttResult xai_speech_to_text_sync(XaiSttArgs args) {
  constexpr std::string_view kRequest = "xAI STT request failed: ";
  auto call = media_calls::start_call(kXai, kRequest);
  if (!call) return XaiSttResult::failed(std::move(call.error()));
  auto file = fsio::read_file(args.audio_path);
  if (!file) return XaiSttResult::failed(fmt::format("Failed to read audio file: {}", file.error()));
  auto body = media_calls::post_model_and_file(*call, "/audio/transcriptions", kSttBoundary, args.model,
                                               media_calls::upload_file_name(args.audio_path, "audio.wav"),
                                               std::move(*file));
  if (!body) return XaiSttResult::failed(fmt::format("{}{}", kRequest, body.error()));
  auto answer = codec::decode_text<XaiSttResponse>(*body);
  if (!answer) return XaiSttResult::failed(fmt::format("xAI STT parse failed: {}", answer.error()));
  XaiSttResult result;
  result.success = answer->text.has_value();
  result.text = std::move(answer->text);
  return result;
}

XaiTtsResult xai_text_to_speech_sync(XaiTtsArgs args) {
  constexpr std::string_view kRequest = "xAI TTS request failed: ";
  auto call = media_calls::start_call(kXai, kRequest);
  if (!call) return XaiTtsResult::failed(std::move(call.error()));
  if (auto target = media_calls::agent_media_target(args.save_path); !target) {
    return XaiTtsResult::failed(fmt::format("xAI TTS save failed: {}", target.error()));
  }
  auto audio = media_calls::post_json(*call, "/audio/speech", json{{"input", args.input}, {"model", args.model}});
  if (!audio) return XaiTtsResult::failed(fmt::format("{}{}", kRequest, audio.error()));
  if (auto saved = media_calls::save_agent_media(args.save_path, *audio); !saved) {
    return XaiTtsResult::failed(fmt::format("xAI TTS save failed: {}", saved.error()));
  }
  return {.success = true, .audio_path = args.save_path, .error = {}};
}

}  // namespace quillmere::xai_api
