// The local inference runtime joined to the rest of the program: the benchmarks' view of chat
// runs and of how a model's server starts, the re-arming of the automatic benchmark when the last
// chat run ends, and the image engine's local image server.
#include <cstring>

#include "cancel_session/abort_registry.h"
#include "image_provider/local_image.h"
#include "local_runtime/bench.h"
#include "local_runtime/model_serving.h"
#include "local_runtime/sd_jobs.h"
#include "model_store/icons.h"
#include "program/wiring.h"
#include "thumbnails/picture.h"

namespace quillmere::program {

namespace {

namespace fs = std::filesystem;
namespace lr = local_runtime;

Result<image_provider::SdOutput> generate_locally(const std::string& model_id,
                                                  const image_provider::SdGenerateRequest& asked) {
  lr::SdGenerateRequest request;
  request.prompt = asked.prompt;
  request.negative_prompt = asked.negative_prompt;
  request.width = asked.width;
  request.height = asked.height;
  if (asked.seed) request.seed = static_cast<std::int64_t>(*asked.seed);
  request.steps = asked.steps;
  request.guidance = asked.cfg;
  request.strength = asked.strength;
  request.init_image = asked.init_image_b64;
  request.ref_images = asked.reference_images_b64;
  request.save_path = asked.output_path;
  auto made = lr::sd_generate(model_id, request);
  if (!made) return fail(made.error());
  image_provider::SdOutput output{made->path, std::nullopt};
  if (made->seed) output.seed = static_cast<std::uint64_t>(*made->seed);
  return output;
}

// An organisation's avatar through the thumbnail cache's codecs: whatever layout the file has,
// as 8-bit RGBA (16-bit samples keep their high byte, grey is spread over the three colours).
std::optional<model_store::icons::RgbaImage> decode_avatar(std::string_view bytes) {
  const auto format = thumbnails::sniff_format(bytes.substr(0, 16));
  if (!format) return std::nullopt;
  auto picture = thumbnails::decode_picture(bytes, *format);
  if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
  const std::size_t pixels = std::size_t(picture->width) * picture->height;
  const std::size_t step = picture->depth / 8;
  const std::uint8_t channels = picture->channels;
  model_store::icons::RgbaImage image{picture->width, picture->height, std::vector<std::uint8_t>(pixels * 4)};
  const auto sample = [&](std::size_t pixel, std::size_t channel) -> std::uint8_t {
    const std::size_t at = (pixel * channels + channel) * step;
    if (step == 1) return picture->bytes[at];
    std::uint16_t wide;  // host byte order
    std::memcpy(&wide, &picture->bytes[at], sizeof wide);
    return static_cast<std::uint8_t>(wide >> 8);
  };
  for (std::size_t p = 0; p < pixels; ++p) {
    std::uint8_t* out = &image.pixels[p * 4];
    if (channels <= 2) {
      out[0] = out[1] = out[2] = sample(p, 0);
      out[3] = channels == 2 ? sample(p, 1) : 255;
    } else {
      for (std::size_t c = 0; c < 3; ++c) out[c] = sample(p, c);
      out[3] = channels == 4 ? sample(p, 3) : 255;
    }
  }
  return image;
}

std::optional<std::string> encode_avatar(const model_store::icons::RgbaImage& image) {
  thumbnails::Picture picture{.width = image.width, .height = image.height, .channels = 4, .depth = 8, .bytes = image.pixels};
  auto png = thumbnails::encode_png(picture);
  if (!png) return std::nullopt;
  return std::move(*png);
}

}  // namespace

void install_local_model_providers() {
  model_store::icons::set_avatar_codec({.decode = &decode_avatar, .encode_png = &encode_avatar});
  lr::bench::BenchEnv env;
  env.resolve = &lr::resolve_model_server_spec_in;
  env.ensure = &lr::ensure_model_server;
  env.no_chat_run_active = [] { return cancel_session::abort_registry().no_chat_run_active(); };
  lr::bench::set_process_env(std::move(env));
  cancel_session::abort_registry().set_rearm_hook([] { lr::bench::process_auto_bench().arm_at_boot(); });
  image_provider::set_local_image_server(&generate_locally);
}

}  // namespace quillmere::program
