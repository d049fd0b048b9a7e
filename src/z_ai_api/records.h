// The records of the Z.AI media calls: what the page passes under "args", what each call answers
// (every key always written, an absent value as null) and the service's answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media_calls/record.h"

namespace quillmere::z_ai_api {

struct ZaiOcrArgs {
  std::string model;
  std::string file_path;
};
struct ZaiOcrResult {
  bool success = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
  static ZaiOcrResult failed(std::string e) { return {.success = false, .text = {}, .error = std::move(e)}; }
};
struct ZaiOcrPage {
  std::optional<std::string> content;
};
struct ZaiOcrResponse {
  std::vector<ZaiOcrPage> pages;
  std::optional<std::string> content;
};

struct ZaiTranscribeArgs {
  std::string model;
  std::string audio_path;
};
struct ZaiTranscribeResult {
  bool success = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
  static ZaiTranscribeResult failed(std::string e) { return {.success = false, .text = {}, .error = std::move(e)}; }
};
struct ZaiTranscribeResponse {
  std::optional<std::string> text;
};

struct ZaiImageArgs {
  std::string model;
  std::string prompt;
  std::optional<std::string> save_path;
};
struct ZaiImageResult {
  bool success = false;
  std::optional<std::string> image_url;
  std::optional<std::string> image_path;
  std::optional<std::string> error;
  static ZaiImageResult failed(std::string e) { return {.success = false, .image_url = {}, .image_path = {}, .error = std::move(e)}; }
};
struct ZaiImageData {
  std::optional<std::string> url;
};
struct ZaiImageResponse {
  std::optional<std::vector<ZaiImageData>> data;
};

struct ZaiVideoArgs {
  std::string model;
  std::string prompt;
};
struct ZaiVideoResult {
  bool success = false;
  std::optional<std::string> task_id;
  std::optional<std::string> error;
  static ZaiVideoResult failed(std::string e) { return {.success = false, .task_id = {}, .error = std::move(e)}; }
};
struct ZaiVideoSubmitResponse {
  std::optional<std::string> task_id;
};

}  // namespace quillmere::z_ai_api

namespace quillmere::codec {

QM_MEDIA_RECORD(z_ai_api, ZaiOcrArgs, field("model", &M::model), field("file_path", &M::file_path))
QM_MEDIA_RECORD(z_ai_api, ZaiOcrResult, field("success", &M::success), field("text", &M::text).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiOcrPage, field("content", &M::content).optional())
// An absent "pages" is an empty list; null is a wrong type.
QM_MEDIA_RECORD(z_ai_api, ZaiOcrResponse, field("pages", &M::pages).defaulted(), field("content", &M::content).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiTranscribeArgs, field("model", &M::model), field("audio_path", &M::audio_path))
QM_MEDIA_RECORD(z_ai_api, ZaiTranscribeResult, field("success", &M::success), field("text", &M::text).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiTranscribeResponse, field("text", &M::text).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiImageArgs, field("model", &M::model), field("prompt", &M::prompt),
                field("save_path", &M::save_path).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiImageResult, field("success", &M::success), field("image_url", &M::image_url).optional(),
                field("image_path", &M::image_path).optional(), field("error", &M::error).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiImageData, field("url", &M::url).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiImageResponse, field("data", &M::data).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiVideoArgs, field("model", &M::model), field("prompt", &M::prompt))
QM_MEDIA_RECORD(z_ai_api, ZaiVideoResult, field("success", &M::success), field("task_id", &M::task_id).optional(),
                field("error", &M::error).optional())
QM_MEDIA_RECORD(z_ai_api, ZaiVideoSubmitResponse, field("task_id", &M::task_id).optional())

}  // namespace quillmere::codec
