/*
 * Runs an image request on the local image server, from the model's manifest to the finished file.
 * The manifest gives the steps, guidance and largest side, the aspect ratio gives the output size,
 * and an edit's source is turned into Base64 whatever form it came in. The server itself is a
 * callback installed at run time and kept in a slot behind a mutex. Each step that can fail ends
 * the request with its own error before the server is called.
 */
#include "image_provider/local_image.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/outside_json.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "media_source/save_target.h"
#include "media_source/source_reader.h"
#include "utils/text.h"

namespace quillmere::image_provider {

namespace fs = std::filesystem;
namespace ms = media_source;
using namespace std::chrono_literals;

namespace {

// Guards the slot below: take it for each read or write of the installed server.
std::mutex server_mutex;
LocalImageServer& server_slot() {
  static LocalImageServer server;
  return server;
}

// <data>/<folder>/models/<id>/store-manifest.json for folders user, system; none for an id that
// is not a plain relative path.
std::vector<fs::path> manifest_paths(const layout::DataDir& data, std::string_view model_id) {
  const fs::path id{std::string(model_id)};
  if (model_id.empty() || id.is_absolute()) return {};
  // Checked part by part before the id is joined to a folder, since ".." could lead out of
  // models/. "a/b" gives two paths; "a/../b" and "a/" give none, the latter because its last part
  // is empty.
  for (const auto& part : id)
    if (part.empty() || part == "." || part == "..") return {};
  return {data / "user" / "models" / id / "store-manifest.json", data / "system" / "models" / id / "store-manifest.json"};
}

// A missing, unreadable or malformed manifest gives the same empty answer, so callers go on to the
// next folder.
std::optional<nlohmann::json> read_manifest(const fs::path& path) {
  auto text = fsio::read_file(path);
  if (!text) return std::nullopt;
  auto json = codec::parse_outside_json(*text);
  if (!json) return std::nullopt;
  return std::move(*json);
}

std::uint32_t uint_in(const nlohmann::json& params, const char* key, std::uint64_t lo, std::uint64_t hi,
                      std::uint32_t fallback) {
  auto it = params.find(key);
  // Negative numbers, fractions and text are not unsigned JSON integers and give the fallback. A
  // value out of range does too and is not clamped: 150 for image_steps becomes 16, not 100.
  if (it == params.end() || !it->is_number_unsigned()) return fallback;
  const auto v = it->get<std::uint64_t>();
  return v >= lo && v <= hi ? static_cast<std::uint32_t>(v) : fallback;
}

}  // namespace

void set_local_image_server(LocalImageServer server) {
  std::lock_guard lock(server_mutex);
  server_slot() = std::move(server);
}

bool is_installed_image_model(std::string_view model_id) {
  auto data = layout::DataDir::find();
  if (!data) return false;
  for (const auto& path : manifest_paths(*data, model_id)) {
    auto manifest = read_manifest(path);
    // A manifest that is no object, or has another model type, does not end the search: the system
    // folder may still hold an image model under the same id.
    if (!manifest || !manifest->is_object()) continue;
    auto type = manifest->find("model_type");
    if (type != manifest->end() && type->is_string()) {
      const auto& t = type->get_ref<const std::string&>();
      if (t == "t2i" || t == "i2i" || t == "image") return true;
    }
  }
  return false;
}

ImageParams read_image_params(const layout::DataDir& data_dir, std::string_view model_id) {
  ImageParams out;
  for (const auto& path : manifest_paths(data_dir, model_id)) {
    auto manifest = read_manifest(path);
    if (!manifest) continue;
    // The first manifest that parses settles the parameters, even without a "params" object; the
    // defaults then apply and the system folder is not read. The user's manifest thus replaces the
    // system one whole, with no merging of fields.
    nlohmann::json params = nlohmann::json::object();
    if (manifest->is_object()) {
      auto it = manifest->find("params");
      if (it != manifest->end() && it->is_object()) params = *it;
    }
    out.image_steps = uint_in(params, "image_steps", 1, 100, 16);
    out.image_max_side = uint_in(params, "image_max_side", 256, 2048, 1024);
    auto cfg = params.find("image_cfg");
    if (cfg != params.end() && cfg->is_number()) {
      const double v = cfg->get<double>();
      if (v >= 0.0 && v <= 20.0) out.image_cfg = v;
    }
    return out;
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> aspect_ratio_to_local_dims(std::string_view aspect_ratio,
                                                                   std::uint32_t max_side) {
  // The square is also the answer for "1:1" and for a ratio not listed here.
  std::pair<double, double> base{1024, 1024};
  if (aspect_ratio == "3:4") base = {864, 1152};
  else if (aspect_ratio == "4:3") base = {1152, 864};
  else if (aspect_ratio == "9:16") base = {768, 1344};
  else if (aspect_ratio == "16:9") base = {1344, 768};
  // Scales the longer side to max_side and keeps the shape. For "16:9" and 1024 the scale is
  // 1024/1344, about 0.762, so the sides are 1024 and about 585.
  const double scale = static_cast<double>(max_side) / std::max(base.first, base.second);
  auto side = [scale](double s) {
    // Rounds to a multiple of 16, with at least one block and at most 2048 pixels: 585 is 36.6
    // blocks, which becomes 37 and gives 592.
    const double blocks = std::max(1.0, std::round(s * scale / 16.0));
    return static_cast<std::uint32_t>(std::min(blocks * 16.0, 2048.0));
  };
  return {side(base.first), side(base.second)};
}

Result<std::string> resolve_source_b64(std::string_view source, const ms::MediaCall& call) {
  if (source.starts_with("http://") || source.starts_with("https://")) {
    auto response = ms::fetch_https(std::string(source), 60s, ms::kMaxSourceBytes, call.remote);
    if (!response) return fail("Failed to download the source image: " + response.error());
    // The type serves only as a check that the bytes are a picture; what gets encoded is the body
    // as it arrived.
    auto type = ms::picture_type_of(response->body, "The downloaded image");
    if (!type) return fail("Failed to download the source image: " + type.error());
    return crypto::base64_encode(response->body);
  }
  if (source.starts_with("data:")) {
    const auto comma = source.find(',');
    if (comma == std::string_view::npos) return fail("Invalid data URL for the local image edit");
    // Blanks around the payload are forgiven; the picture itself is checked like every source.
    const std::string trimmed =
        std::string(source.substr(0, comma + 1)) + std::string(utils::trim_whitespace(source.substr(comma + 1)));
    auto picture = ms::picture_from_data_url(trimmed);
    if (!picture) return fail(std::move(picture.error()));
    return crypto::base64_encode(picture->bytes);
  }
  auto picture = ms::read_local_picture(source, call.reads, "the source image ");
  if (!picture) return fail(std::move(picture.error()));
  return crypto::base64_encode(picture->bytes);
}

Result<fal_api::FalGenerateImageResult> local_generate(const fal_api::FalGenerateImageArgs& args, bool edit,
                                                       const ms::MediaCall& call) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(std::move(data.error()));
  const ImageParams params = read_image_params(*data, args.model_id);
  const auto [width, height] = aspect_ratio_to_local_dims(args.aspect_ratio, params.image_max_side);

  SdGenerateRequest request;
  if (edit) {
    std::optional<std::string> source = args.source_image_url;
    // The single address goes before the list, and from the list only the first entry is used.
    if (!source && args.source_image_urls && !args.source_image_urls->empty()) source = args.source_image_urls->front();
    if (!source) return fail("Local image-to-image needs a source image");
    auto b64 = resolve_source_b64(*source, call);
    if (!b64) return fail(std::move(b64.error()));
    // The edit mode decides the source's role: a reference image when it is set, otherwise the
    // image the generation starts from. Just one of the two fields is filled, and the strength
    // below depends on which.
    if (args.edit_mode.value_or(false)) request.reference_images_b64.push_back(std::move(*b64));
    else request.init_image_b64 = std::move(*b64);
  }
  if (args.save_path) {
    // A path from the request must pass the confinement for the calling agent; the default path is
    // built here and needs no such check.
    auto target = ms::confine_save_path(*args.save_path, call.agent);
    if (!target) return fail(std::move(target.error()));
    request.output_path = target->string();
  } else {
    request.output_path = (*data / ".scratch" / "sd" / fmt::format("gen-{}.png", ms::unix_millis())).string();
  }
  request.prompt = args.prompt;
  request.negative_prompt = args.negative_prompt;
  request.width = width;
  request.height = height;
  request.steps = params.image_steps;
  request.cfg = params.image_cfg;
  request.seed = args.seed;
  // A reference image and a strength do not go together on the image server.
  if (request.reference_images_b64.empty()) request.strength = args.strength;

  LocalImageServer server;
  {
    // The callback is copied under the lock and called after its release. Held through a
    // generation, the lock would block other requests and the installing of a server; the copy
    // also stays usable if the slot is replaced meanwhile.
    std::lock_guard lock(server_mutex);
    server = server_slot();
  }
  if (!server) return fail("Local image generation is not available: no local image server is installed");
  auto output = server(args.model_id, request);
  if (!output) return fail(std::move(output.error()));
  fal_api::FalGenerateImageResult result;
  result.success = true;
  // The path is the one the server reports, not the one requested. A reported seed of 42 gives the
  // request id "local-seed-42"; without a seed the id is left unset.
  result.saved_path = output->path;
  if (output->seed) result.request_id = fmt::format("local-seed-{}", *output->seed);
  return result;
}

}  // namespace quillmere::image_provider
