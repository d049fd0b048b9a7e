// The image request every engine takes, the result record every engine answers with, and the
// answers read from the fal queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/record.h"

namespace quillmere::fal_api {

struct FalGenerateImageArgs {
  // Either a short name that fal_model_endpoint maps, or an endpoint path, which it passes through
  // unchanged.
  std::string model_id;
  std::string prompt;
  std::optional<std::string> negative_prompt;
  // Sent by name to nano-banana models and turned into pixels for the others by
  // aspect_ratio_to_size.
  std::string aspect_ratio = "3:4";
  std::optional<std::uint64_t> seed;
  // Read only when source_image_urls is absent or empty.
  std::optional<std::string> source_image_url;
  // Takes precedence over the single source when it has entries. A model that accepts one image
  // gets the first entry, and the rest are dropped.
  std::optional<std::vector<std::string>> source_image_urls;
  // Reaches the fal body only together with a source image.
  std::optional<double> strength;
  std::optional<std::string> save_path;
  // This and the two switches below are sent to nano-banana models only; for other models the fal
  // body leaves them out.
  std::optional<std::string> resolution;
  std::optional<bool> limit_generations;
  std::optional<bool> enable_web_search;
  // fal_generate_sync does not read this; it takes the choice as its own edit parameter.
  std::optional<bool> edit_mode;
  std::optional<std::string> provider_id;
};

// "3:4".
std::string default_aspect_ratio();

// Every field is always written, an absent one as null.
struct FalGenerateImageResult {
  // Starts false, so failure() has only the text to set, and a success has to be stated.
  bool success = false;
  std::optional<std::string> image_url;
  // The path as the caller gave it, not the resolved target; none when no saving was asked for.
  std::optional<std::string> saved_path;
  std::optional<std::string> error;
  std::optional<std::string> request_id;

  static FalGenerateImageResult failure(std::string error) {
    FalGenerateImageResult r;
    r.error = std::move(error);
    return r;
  }
};

struct FalImageOutput {
  std::optional<std::string> url;
  std::optional<std::string> content_type;
};

// Answer to the submit. An image here ends the run at once; otherwise request_id must be present,
// as the polling addresses are built from it.
struct FalQueueResponse {
  std::optional<std::string> request_id;
  std::optional<std::string> status;
  // This and response_url are followed only when they lie under the configured queue base.
  std::optional<std::string> status_url;
  std::optional<std::string> response_url;
  std::optional<std::vector<FalImageOutput>> images;
};

struct FalStatusResponse {
  std::optional<std::string> status;
};

// A decoded result without a first image address is taken as a filtered generation.
struct FalResultResponse {
  std::optional<std::vector<FalImageOutput>> images;
};

}  // namespace quillmere::fal_api

namespace quillmere::codec {

// The quoted names are the keys of the written record and are tied to members by pointer, so
// renaming a member leaves the format alone while editing a string changes it. Like the other
// specializations below, it must be declared before any code that would instantiate the primary
// template for this type.
template <>
struct RecordTraits<fal_api::FalGenerateImageArgs> {
  using M = fal_api::FalGenerateImageArgs;
  static constexpr std::string_view name = "FalGenerateImageArgs";
  static constexpr auto fields = std::tuple{
      field("model_id", &M::model_id),
      field("prompt", &M::prompt),
      field("negative_prompt", &M::negative_prompt).optional().omit_when_absent(),
      field("aspect_ratio", &M::aspect_ratio).defaulted(),
      field("seed", &M::seed).optional().omit_when_absent(),
      field("source_image_url", &M::source_image_url).optional().omit_when_absent(),
      field("source_image_urls", &M::source_image_urls).optional().omit_when_absent(),
      field("strength", &M::strength).optional().omit_when_absent(),
      field("save_path", &M::save_path).optional().omit_when_absent(),
      field("resolution", &M::resolution).optional().omit_when_absent(),
      field("limit_generations", &M::limit_generations).optional().omit_when_absent(),
      field("enable_web_search", &M::enable_web_search).optional().omit_when_absent(),
      field("edit_mode", &M::edit_mode).optional().omit_when_absent(),
      field("provider_id", &M::provider_id).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<fal_api::FalGenerateImageResult> {
  using M = fal_api::FalGenerateImageResult;
  static constexpr std::string_view name = "FalGenerateImageResult";
  // No omit_when_absent here, unlike in the arguments above: that is what keeps absent fields in
  // the record as null.
  static constexpr auto fields = std::tuple{
      field("success", &M::success),
      field("image_url", &M::image_url).optional(),
      field("saved_path", &M::saved_path).optional(),
      field("error", &M::error).optional(),
      field("request_id", &M::request_id).optional(),
  };
};

template <>
struct RecordTraits<fal_api::FalImageOutput> {
  using M = fal_api::FalImageOutput;
  static constexpr std::string_view name = "FalImageOutput";
  static constexpr auto fields = std::tuple{
      field("url", &M::url).optional(),
      field("content_type", &M::content_type).optional(),
  };
};

template <>
struct RecordTraits<fal_api::FalQueueResponse> {
  using M = fal_api::FalQueueResponse;
  static constexpr std::string_view name = "FalQueueResponse";
  // All optional, because a direct result may come without an id and a queued one without images;
  // fal_generate_sync sorts out which it got.
  static constexpr auto fields = std::tuple{
      field("request_id", &M::request_id).optional(),
      field("status", &M::status).optional(),
      field("status_url", &M::status_url).optional(),
      field("response_url", &M::response_url).optional(),
      field("images", &M::images).optional(),
  };
};

template <>
struct RecordTraits<fal_api::FalStatusResponse> {
  using M = fal_api::FalStatusResponse;
  static constexpr std::string_view name = "FalStatusResponse";
  static constexpr auto fields = std::tuple{field("status", &M::status).optional()};
};

template <>
struct RecordTraits<fal_api::FalResultResponse> {
  using M = fal_api::FalResultResponse;
  static constexpr std::string_view name = "FalResultResponse";
  static constexpr auto fields = std::tuple{field("images", &M::images).optional()};
};

}  // namespace quillmere::codec
