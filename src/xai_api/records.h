// The records of the xAI media calls: what the page passes under "args", what each call answers
// (every key always written, an absent value as null) and the service's answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media_calls/record.h"

namespace quillmere::xai_api {

struct XaiImageArgs {
  std::string model;
  std::string prompt;
  std::optional<std::string> save_path;
};
struct XaiImageResult {
  bool success = false;
  std::optional<std::string> image_url;
  std::optional<std::string> image_path;
  std::optional<std::string> error;
  static XaiImageResult failed(std::string e) { return {.success = false, .image_url = {}, .image_path = {}, .error = std::move(e)}; }
};
struct XaiImageData {
  std::optional<std::string> url;
};
struct XaiImageResponse {
  std::vector<XaiImageData> data;
};

struct XaiVideoArgs {
  std::string model;
  std::string prompt;
};
struct XaiVideoResult {
  bool success = false;
  std::optional<std::string> task_id;
  std::optional<std::string> error;
  static XaiVideoResult failed(std::string e) { return {.success = false, .task_id = {}, .error = std::move(e)}; }
};
struct XaiVideoSubmitResponse {
  std::optional<std::string> task_id;
  std::optional<std::string> id;
};

struct XaiSttArgs {
  std::string model;
  std::string audio_path;
};
struct XaiSttResult {
  bool success = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
  static XaiSttResult failed(std::string e) { return {.success = false, .text = {}, .error = std::move(e)}; }
};
struct XaiSttResponse {
  std::optional<std::string> text;
};

struct XaiTtsArgs {
  std::string model;
  std::string input;
  std::string save_path;
};
struct XaiTtsResult {
  bool success = false;
  std::optional<std::string> audio_path;
  std::optional<std::string> error;
  static XaiTtsResult failed(std::string e) { return {.success = false, .audio_path = {}, .error = std::move(e)}; }
};

}  // namespace quillmere::xai_api

namespace quillmere::codec {

QM_MEDIA_RECORD(xai_api, XaiImageArgs, field("model", &M::model), field("prompt", &M::prompt),
                field("save_path", &M::save_path).optional())
QM_MEDIA_RECORD(xai_api, XaiImageResult, field("success", &M::success), field("image_url", &M::image_url).optional(),
                field("image_path", &M::image_path).optional(), field("error", &M::error).optional())
QM_MEDIA_RECORD(xai_api, XaiImageData, field("url", &M::url).optional())
QM_MEDIA_RECORD(xai_api, XaiImageResponse, field("data", &M::data))
QM_MEDIA_RECORD(xai_api, XaiVideoArgs, field("model", &M::model), field("prompt", &M::prompt))
QM_MEDIA_RECORD(xai_api, XaiVideoResult, field("success", &M::success), field("task_id", &M::task_id).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(xai_api, XaiVideoSubmitResponse, field("task_id", &M::task_id).optional(),
                field("id", &M::id).optional())
QM_MEDIA_RECORD(xai_api, XaiSttArgs, field("model", &M::model), field("audio_path", &M::audio_path))
QM_MEDIA_RECORD(xai_api, XaiSttResult, field("success", &M::success), field("text", &M::text).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(xai_api, XaiSttResponse, field("text", &M::text).optional())
QM_MEDIA_RECORD(xai_api, XaiTtsArgs, field("model", &M::model), field("input", &M::input),
                field("save_path", &M::save_path))
QM_MEDIA_RECORD(xai_api, XaiTtsResult, field("success", &M::success), field("audio_path", &M::audio_path).optional(),
                field("error", &M::error).optional())

}  // namespace quillmere::codec
