/*
 * Turns the image arguments into the JSON body and the endpoint path for a fal request.
 * build_fal_request_body writes the prompt and the size settings the model family understands,
 * then picks the sources through request_sources. Each source passes through listed_source or
 * single_source, depending on whether the model takes an array or one image. This can read local
 * files and upload to fal storage, so building a body may fail or take network time before
 * anything is submitted.
 */
#include "fal_api/request_body.h"

#include <fmt/format.h>

#include "crypto/base64.h"
#include "fal_api/queue.h"
#include "fal_api/storage.h"
#include "media_source/media_hosts.h"
#include "media_source/source_reader.h"

namespace quillmere::fal_api {

namespace ms = media_source;

namespace {

bool is_web_address(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// A source for "image_url": addresses as they are, a data URL as it is once it is known to hold
// a picture of the accepted size, a local picture as a data URL.
Result<std::string> single_source(const std::string& source, const ms::MediaCall& call) {
  if (is_web_address(source)) return source;
  if (source.starts_with("data:")) {
    // The decoded picture serves only as a check; the original text is what gets sent.
    if (auto picture = ms::picture_from_data_url(source); !picture) return fail(std::move(picture.error()));
    return source;
  }
  auto picture = ms::read_local_picture(source, call.reads);
  if (!picture) return fail(std::move(picture.error()));
  // Inlines the file in the body, so a single local picture needs no upload.
  return fmt::format("data:{};base64,{}", picture->media_type, crypto::base64_encode(picture->bytes));
}

// A source for "image_urls": addresses as they are, anything else uploaded to fal storage.
Result<std::string> listed_source(const std::string& source, const ms::MediaCall& call) {
  if (is_web_address(source)) return source;
  auto key = get_fal_api_key();
  if (!key) return fail(std::move(key.error()));
  auto hosts = ms::load_media_hosts();
  if (!hosts) return fail(std::move(hosts.error()));
  auto image = resolve_image_bytes(source, call);
  if (!image) return fail(std::move(image.error()));
  const std::string file_name = fmt::format("source_{}.png", ms::unix_millis());
  return fal_upload_to_cdn(*key, image->bytes, image->media_type, file_name, *hosts, call.remote);
}

}  // namespace

// The suffix is chosen from the mapped path, not the given id: "flux-2-pro" becomes
// "fal-ai/flux-pro/v1.1", which contains "flux-pro", so an edit goes to
// "fal-ai/flux-pro/v1.1/redux". "flux-schnell" matches neither family and keeps its path when
// editing.
std::string fal_model_endpoint(std::string_view model_id, bool edit) {
  std::string base;
  if (model_id == "flux-2-pro") base = "fal-ai/flux-pro/v1.1";
  else if (model_id == "nano-banana-pro") base = "fal-ai/nano-banana-pro";
  else if (model_id == "nano-banana-2") base = "fal-ai/nano-banana-2";
  else if (model_id == "flux-schnell") base = "fal-ai/flux/schnell";
  else base = std::string(model_id);
  if (!edit) return base;
  if (base.find("nano-banana") != std::string::npos) return base + "/edit";
  if (base.find("flux-pro") != std::string::npos || base.find("flux-2") != std::string::npos) return base + "/redux";
  return base;
}

bool is_nano_banana_model(std::string_view model_id) { return model_id.find("nano-banana") != std::string_view::npos; }

// Needs both parts, so "fal-ai/nano-banana-2" alone gives false and "fal-ai/nano-banana-2/edit"
// gives true.
bool model_uses_image_urls_array(std::string_view endpoint) {
  return endpoint.find("nano-banana") != std::string_view::npos && endpoint.find("/edit") != std::string_view::npos;
}

nlohmann::json aspect_ratio_to_size(std::string_view ratio) {
  auto size = [](int w, int h) { return nlohmann::json{{"width", w}, {"height", h}}; };
  if (ratio == "1:1") return size(1024, 1024);
  if (ratio == "4:3") return size(1024, 768);
  if (ratio == "9:16") return size(576, 1024);
  if (ratio == "16:9") return size(1024, 576);
  // Serves "3:4" and also any ratio not listed, so "2:3" gets 768 by 1024 too instead of an error.
  return size(768, 1024);
}

// An empty list counts as none given: with an empty source_image_urls and a source_image_url set,
// the single one is used.
std::vector<std::string> request_sources(const FalGenerateImageArgs& args) {
  if (args.source_image_urls && !args.source_image_urls->empty()) return *args.source_image_urls;
  if (args.source_image_url) return {*args.source_image_url};
  return {};
}

Result<nlohmann::json> build_fal_request_body(const FalGenerateImageArgs& args, const ms::MediaCall& call) {
  // nlohmann::json keeps object keys sorted by their bytes, as every body to a provider is.
  nlohmann::json body = nlohmann::json::object();
  body["prompt"] = args.prompt;
  body["safety_tolerance"] = "6";
  // The two families describe size differently: nano-banana takes the ratio as text, the others a
  // width and height.
  if (is_nano_banana_model(args.model_id)) {
    body["aspect_ratio"] = args.aspect_ratio;
    if (args.resolution) body["resolution"] = *args.resolution;
    if (args.limit_generations) body["limit_generations"] = *args.limit_generations;
    if (args.enable_web_search) body["enable_web_search"] = *args.enable_web_search;
  } else {
    body["image_size"] = aspect_ratio_to_size(args.aspect_ratio);
    body["enable_safety_checker"] = false;
  }
  if (args.negative_prompt) body["negative_prompt"] = *args.negative_prompt;
  if (args.seed) body["seed"] = *args.seed;

  const std::vector<std::string> sources = request_sources(args);
  // A text-only request is finished here, so strength is not sent without a source.
  if (sources.empty()) return body;
  // This function isn't told whether the run is an edit, so having sources stands for it: the edit
  // form of the endpoint is asked about, and "nano-banana-pro" yields
  // "fal-ai/nano-banana-pro/edit", which takes the array.
  if (model_uses_image_urls_array(fal_model_endpoint(args.model_id, true))) {
    nlohmann::json urls = nlohmann::json::array();
    for (const auto& source : sources) {
      auto url = listed_source(source, call);
      // One bad source fails the whole body; sources uploaded before it stay uploaded.
      if (!url) return fail(std::move(url.error()));
      urls.push_back(std::move(*url));
    }
    body["image_urls"] = std::move(urls);
  } else {
    auto url = single_source(sources.front(), call);
    if (!url) return fail(std::move(url.error()));
    body["image_url"] = std::move(*url);
  }
  if (args.strength) body["strength"] = *args.strength;
  return body;
}

}  // namespace quillmere::fal_api
