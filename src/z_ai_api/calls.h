// The Z.AI media calls: OCR by layout parsing, transcription, image generation (with the image
// saved when a path is given) and video job submission. Each blocks its thread for its requests
// and never fails outwardly: every failure ends in the result record with `success` false and
// the text in `error`. Nothing is kept between calls.
//
// The API base is the "z-ai" host of the media hosts setting (the live host unless it names
// another) followed by "/api/paas/v4". The key is provider "z-ai"'s, sent only in the
// Authorization header of the API's own requests.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"
#include "z_ai_api/records.h"

namespace quillmere::z_ai_api {

inline constexpr std::string_view kProviderId = "z-ai";
inline constexpr std::string_view kLiveHost = "https://api.z.ai";
inline constexpr std::string_view kKeyMissing = "Z.AI API key not configured. Add it in Settings → Providers → z-ai.";
inline constexpr std::string_view kOcrBoundary = "---zai-ocr-boundary---";
inline constexpr std::string_view kTranscribeBoundary = "---zai-transcribe-boundary---";

Result<std::string> get_zai_key();

// The file at `url` saved at `path` (an agent's media folder only). Errors: "Z.AI image download
// failed: {e}", "Z.AI image save failed: {e}".
Status download_to_path(const std::string& url, const std::string& path);

// The text of an answer: its "content" when present (even empty), else the pages' contents
// joined with a blank line; none when that is empty.
std::optional<std::string> ocr_text(const ZaiOcrResponse& answer);

ZaiOcrResult zai_ocr_sync(ZaiOcrArgs args);
ZaiTranscribeResult zai_transcribe_sync(ZaiTranscribeArgs args);
ZaiImageResult zai_generate_image_sync(ZaiImageArgs args);
ZaiVideoResult zai_generate_video_sync(ZaiVideoArgs args);

}  // namespace quillmere::z_ai_api
