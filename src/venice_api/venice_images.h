// Image generation and editing through the Venice image API, answering with the same record as
// the fal path. The image is saved at the request's save path (inside an agent's media folders)
// or, without one, in a fresh private folder (0700, made with a random name) of the system's
// temporary folder, whose file is created exclusively: nothing in the shared temporary folder
// can be guessed, planted or replaced by another user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "fal_api/records.h"
#include "media_source/media_access.h"
#include "utils/result.h"

namespace quillmere::venice_api {

using fal_api::FalGenerateImageArgs;
using fal_api::FalGenerateImageResult;

// The key of provider "venice", or "Venice AI API key not configured. Add it in Settings →
// Providers → venice."
Result<std::string> get_venice_api_key();

std::pair<unsigned, unsigned> aspect_ratio_to_dims(std::string_view ratio);

// The value of an edit body's "image": an http(s) address as it is, a data URL's payload, or a
// local picture (one the caller may read) as Base64. Failures: "Invalid data URL for Venice
// image edit", "Failed to read source image {source}: {e}" and the local read's refusals.
Result<std::string> resolve_source_for_venice(std::string_view source, const media_source::MediaCall& call);

// Keys in ascending byte order. Failure (edit without a source): "Venice image edit requires a
// source image (source_image_url)", or the source's own failure.
Result<nlohmann::json> build_venice_request_body(const FalGenerateImageArgs& args, bool edit,
                                                 const media_source::MediaCall& call);

// Writes the image and gives its path: the confined save path when given, else a new file
// "venice_{ms}.{ext}" in a fresh private temporary folder.
Result<std::string> persist_image_bytes(std::string_view bytes, std::string_view content_type,
                                        const std::optional<std::string>& save_path,
                                        const media_source::MediaCall& call);

Result<FalGenerateImageResult> venice_generate_sync(const FalGenerateImageArgs& args, bool edit,
                                                    const media_source::MediaCall& call);

}  // namespace quillmere::venice_api
