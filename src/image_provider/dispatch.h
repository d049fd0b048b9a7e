// One entry for every image request: it picks the engine for the model (an installed local image
// model on the local image server, a fal model on the fal queue, a Venice model on the Venice
// image API) and answers with the shared result record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fal_api/queue.h"
#include "fal_api/records.h"
#include "media_source/media_access.h"
#include "model_catalog/catalog_records.h"
#include "utils/result.h"

namespace quillmere::image_provider {

using fal_api::FalGenerateImageArgs;
using fal_api::FalGenerateImageResult;

enum class Engine { kLocal, kFal, kVenice };

struct Route {
  Engine engine;
  bool edit;  // the edit flag the engine is run with
};

// The routing rules alone (no generation): the local model first, then the request's provider or
// the model's. Failure: "Image generation via provider '{id}' is not yet implemented. Select a
// fal.ai or Venice model in the model picker."
Result<Route> choose_route(const FalGenerateImageArgs& args, bool edit);

// The provider of a model: the catalogue's entry, else "venice" for ids starting "venice/" in any
// case, else "fal-ai" (also without a data directory or a readable catalogue).
std::string resolve_provider_id(std::string_view model_id);
std::optional<std::string> lookup_provider_id(const std::vector<model_catalog::CatalogModel>& models,
                                              std::string_view model_id);

struct DispatchOptions {
  fal_api::FalPacing fal_pacing;
};

Result<FalGenerateImageResult> generate_image_dispatch(const FalGenerateImageArgs& args, bool edit,
                                                       const media_source::MediaCall& call,
                                                       const DispatchOptions& options = {});

}  // namespace quillmere::image_provider
