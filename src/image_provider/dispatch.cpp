/*
 * Picks one engine for an image request and hands the request to it. An installed local model
 * decides first, then the provider named in the request, then the one looked up from the catalogue
 * or the model id. The route carries its own edit flag, which can differ from the caller's, and
 * the engine is run with that one.
 */
#include "image_provider/dispatch.h"

#include <fmt/format.h>

#include "fal_api/request_body.h"
#include "image_provider/local_image.h"
#include "layout/data_folders.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/commands.h"
#include "utils/text.h"
#include "venice_api/venice_images.h"

namespace quillmere::image_provider {

std::optional<std::string> lookup_provider_id(const std::vector<model_catalog::CatalogModel>& models,
                                              std::string_view model_id) {
  for (const auto& model : models)
    if (model.model_id == model_id) return model.provider_id;
  // Reached when no catalogue entry has the id: an unlisted "Venice/x" gives "venice", while a
  // listed one keeps the provider of its entry.
  if (utils::ascii_lowercase(model_id).starts_with("venice/")) return std::string("venice");
  return std::nullopt;
}

std::string resolve_provider_id(std::string_view model_id) {
  auto data = layout::DataDir::find();
  if (!data) return "fal-ai";
  auto catalog = model_catalog::load_catalog(*data, model_catalog::resource_dir());
  if (!catalog) return "fal-ai";
  return lookup_provider_id(catalog->models, model_id).value_or("fal-ai");
}

Result<Route> choose_route(const FalGenerateImageArgs& args, bool edit) {
  // An installed model wins even when the request names another provider, so this check has to
  // stay first.
  if (is_installed_image_model(args.model_id)) return Route{Engine::kLocal, edit};
  const std::string provider = args.provider_id ? *args.provider_id : resolve_provider_id(args.model_id);
  // On fal an edit without sources becomes a plain generation; the other two engines keep the flag
  // as given.
  if (provider == "fal-ai") return Route{Engine::kFal, edit && !fal_api::request_sources(args).empty()};
  if (provider == "venice") return Route{Engine::kVenice, edit};
  if (provider == "local") return Route{Engine::kLocal, edit};
  return fail(fmt::format(
      "Image generation via provider '{}' is not yet implemented. Select a fal.ai or Venice model in the model picker.",
      provider));
}

Result<FalGenerateImageResult> generate_image_dispatch(const FalGenerateImageArgs& args, bool edit,
                                                       const media_source::MediaCall& call,
                                                       const DispatchOptions& options) {
  auto route = choose_route(args, edit);
  if (!route) return fail(std::move(route.error()));
  switch (route->engine) {
    case Engine::kLocal: return local_generate(args, route->edit, call);
    case Engine::kFal: return fal_api::fal_generate_sync(args, route->edit, call, options.fal_pacing);
    case Engine::kVenice: return venice_api::venice_generate_sync(args, route->edit, call);
  }
  return fail("unknown image engine");
}

}  // namespace quillmere::image_provider
