// The local image server's side of the dispatch: whether a model is installed as an image model,
// its image parameters from its store manifest, the output size for an aspect ratio, the source
// image as Base64, and the request handed to the local image server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fal_api/records.h"
#include "layout/data_folders.h"
#include "media_source/media_access.h"
#include "utils/result.h"

namespace quillmere::image_provider {

struct ImageParams {
  double image_cfg = 1.0;
  std::uint32_t image_steps = 16;
  std::uint32_t image_max_side = 1024;
};

// What the local image server is asked to do.
struct SdGenerateRequest {
  std::string prompt;
  std::optional<std::string> negative_prompt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> steps;
  std::optional<double> cfg;
  std::optional<std::uint64_t> seed;
  std::optional<double> strength;
  std::optional<std::string> init_image_b64;
  std::vector<std::string> reference_images_b64;
  std::string output_path;
};

struct SdOutput {
  std::string path;
  std::optional<std::uint64_t> seed;
};

// The local image server (the local runtime installs it); none until it does.
using LocalImageServer = std::function<Result<SdOutput>(const std::string& model_id, const SdGenerateRequest&)>;
void set_local_image_server(LocalImageServer server);

// Model ids become folders under models/: an id with an empty, "." or ".." component, or an
// absolute one, names no folder and is never installed.
bool is_installed_image_model(std::string_view model_id);
ImageParams read_image_params(const layout::DataDir& data_dir, std::string_view model_id);
std::pair<std::uint32_t, std::uint32_t> aspect_ratio_to_local_dims(std::string_view aspect_ratio, std::uint32_t max_side);

// An https address fetched (a picture by its bytes), a data URL's payload, or a local picture the
// caller may read, as Base64. Failures: "Invalid data URL for the local image edit", "Failed to
// download the source image: {e}", "Failed to read the source image {path}: {e}".
Result<std::string> resolve_source_b64(std::string_view source, const media_source::MediaCall& call);

// The local path of the dispatch. Without a local image server: "Local image generation is not
// available: no local image server is installed".
Result<fal_api::FalGenerateImageResult> local_generate(const fal_api::FalGenerateImageArgs& args, bool edit,
                                                       const media_source::MediaCall& call);

}  // namespace quillmere::image_provider
