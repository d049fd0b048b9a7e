// The input a fal model takes: the program's model ids mapped to fal endpoint paths, the body
// shape of the model's family (nano-banana or the rest, chiefly flux), the aspect-ratio table
// and the source images turned into addresses fal accepts.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fal_api/records.h"
#include "media_source/media_access.h"
#include "utils/result.h"

namespace quillmere::fal_api {

// The endpoint path after the queue host; `edit` picks the family's edit endpoint.
std::string fal_model_endpoint(std::string_view model_id, bool edit);
bool is_nano_banana_model(std::string_view model_id);
// True when the endpoint takes its sources as the array "image_urls".
bool model_uses_image_urls_array(std::string_view endpoint);
// {"width": w, "height": h}.
nlohmann::json aspect_ratio_to_size(std::string_view ratio);

// The body (keys in ascending byte order). It fails only while turning sources into addresses:
// a local source becomes a data URL ("image_url") or is uploaded to fal storage ("image_urls"),
// as is a data URL for "image_urls"; https sources are passed on as they are.
Result<nlohmann::json> build_fal_request_body(const FalGenerateImageArgs& args, const media_source::MediaCall& call);

// The sources of a request: `source_image_urls` when present and not empty, else
// `source_image_url`, else none.
std::vector<std::string> request_sources(const FalGenerateImageArgs& args);

}  // namespace quillmere::fal_api
