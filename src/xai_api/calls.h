// The xAI media calls: image generation (with the image saved when a path is given), video job
// submission, speech-to-text and text-to-speech. Each blocks its thread for its requests and
// never fails outwardly: every failure ends in the result record with `success` false and the
// text in `error`. Nothing is kept between calls.
//
// The API base is the "xai" host of the media hosts setting (the live host unless it names
// another) followed by "/v1". The key is provider "xai"'s, sent only in the Authorization header
// of the API's own requests, never to the address an image is fetched from.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"
#include "xai_api/records.h"

namespace quillmere::xai_api {

inline constexpr std::string_view kProviderId = "xai";
inline constexpr std::string_view kLiveHost = "https://api.x.ai";
inline constexpr std::string_view kKeyMissing = "xAI API key not configured. Add it in Settings → Providers → xai.";
inline constexpr std::string_view kSttBoundary = "---xai-stt-boundary---";

Result<std::string> get_xai_key();

// The file at `url` saved at `path` (an agent's media folder only). Errors: "xAI download failed:
// {e}", "xAI save failed: {e}".
Status download_to_path(const std::string& url, const std::string& path);

XaiImageResult xai_generate_image_sync(XaiImageArgs args);
XaiVideoResult xai_generate_video_sync(XaiVideoArgs args);
XaiSttResult xai_speech_to_text_sync(XaiSttArgs args);
XaiTtsResult xai_text_to_speech_sync(XaiTtsArgs args);

}  // namespace quillmere::xai_api
