/*
 * Finds a publishing organisation's avatar, turns it into a square PNG of fixed size and stores it
 * as a model's icon. store_org_avatar_in drives the path: avatar_url gives the first address, a
 * JSON payload may lead on to the image, and normalize_avatar_png decodes, crops, resizes and
 * encodes it. Network access comes in through the two fetchers, and image formats through a codec
 * that set_avatar_codec must have installed beforehand. A step that fails yields no icon instead
 * of an error.
 */
#include "model_store/icons.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/log.h"
#include "fsio/file_io.h"
#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "model_store_core/sources/endpoints.h"

namespace quillmere::model_store::icons {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store::icons";
constexpr std::uint32_t kSide = 200;

// Guards the codec in codec_slot, which returns a bare reference: hold this lock while reading or
// replacing it.
std::mutex codec_mutex;
AvatarCodec& codec_slot() {
  static AvatarCodec codec;
  return codec;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Accepts an https address as it is, or a path such as "/a/b.png" joined to the base. A value
// starting with "//" is refused, since it names another host and not a path, and so is plain http.
std::optional<std::string> address_from(const json* value, std::string_view base) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (text.starts_with("https://")) return text;
  if (text.starts_with('/') && !text.starts_with("//") && !base.empty()) return std::string(base) + text;
  return std::nullopt;
}

std::optional<std::string> kind_base(const sources::BaseOf& base, std::string_view kind) {
  auto b = base(kind);
  if (!b) return std::nullopt;
  return *b;
}

// The Lanczos window with three lobes, sinc(x) times sinc(x/3). It is 1 at 0 and 0 from distance 3
// on.
double lanczos3(double x) {
  x = std::fabs(x);
  // The formula would divide 0 by 0 here; its limit is 1.
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One pass along an axis: `count` lines of `from` samples become `to` samples each.
std::vector<float> resample(const std::vector<float>& in, std::uint32_t from, std::uint32_t to, std::uint32_t lines,
                            bool horizontal, std::uint32_t line_len_out) {
  // Samples stay floats between the passes, so values below 0 or above 255 survive until the final
  // rounding. In the vertical pass `lines` is the row width, as each column is one line.
  std::vector<float> out(static_cast<std::size_t>(to) * lines * 4, 0.f);
  const double scale = static_cast<double>(to) / from;
  // When shrinking, the filter widens to cover all the source samples behind one output sample.
  // From 400 to 200 the scale is 0.5, so it reaches 6 source samples to each side and distances
  // are halved before weighing.
  const double support = scale < 1.0 ? 3.0 / scale : 3.0;
  const double stretch = scale < 1.0 ? scale : 1.0;
  for (std::uint32_t o = 0; o < to; ++o) {
    // Works with pixel centres: at scale 0.5 output 0 lies at 1.0, midway between source centres
    // 0.5 and 1.5.
    const double center = (o + 0.5) / scale;
    const long lo = std::max<long>(0, static_cast<long>(std::floor(center - support)));
    const long hi = std::min<long>(from - 1, static_cast<long>(std::ceil(center + support)));
    // The weights depend only on the output position, so they are computed once and reused for all
    // lines.
    std::vector<double> weights;
    double sum = 0;
    for (long i = lo; i <= hi; ++i) {
      double w = lanczos3((i + 0.5 - center) * stretch);
      weights.push_back(w);
      sum += w;
    }
    if (sum == 0) sum = 1;
    for (std::uint32_t line = 0; line < lines; ++line) {
      double acc[4] = {0, 0, 0, 0};
      for (long i = lo; i <= hi; ++i) {
        const std::size_t at = horizontal ? (static_cast<std::size_t>(line) * from + i) * 4
                                          : (static_cast<std::size_t>(i) * lines + line) * 4;
        // Dividing by the sum keeps brightness even where the image edge cuts the filter short.
        const double w = weights[i - lo] / sum;
        for (int c = 0; c < 4; ++c) acc[c] += w * in[at + c];
      }
      const std::size_t dst = horizontal ? (static_cast<std::size_t>(line) * line_len_out + o) * 4
                                         : (static_cast<std::size_t>(o) * lines + line) * 4;
      for (int c = 0; c < 4; ++c) out[dst + c] = static_cast<float>(acc[c]);
    }
  }
  return out;
}

}  // namespace

void set_avatar_codec(AvatarCodec codec) {
  std::lock_guard lock(codec_mutex);
  codec_slot() = std::move(codec);
}

std::optional<std::string> avatar_url(const sources::BaseOf& base, Source source, std::string_view org) {
  org = trim(org);
  // The name must fill a single segment of the address, so one with a slash is refused.
  if (org.empty() || org.find('/') != std::string_view::npos) return std::nullopt;
  const std::string encoded = sources::percent_encode(org);
  // For GitHub the result is the image itself; for Hugging Face and ModelScope it is a JSON
  // payload that names the image, and store_org_avatar_in follows it.
  switch (source) {
    case Source::HuggingFace:
      if (auto b = kind_base(base, sources::kHubKind)) return fmt::format("{}/api/users/{}/overview", *b, encoded);
      return std::nullopt;
    case Source::GitHub:
      if (auto b = kind_base(base, sources::kGithubWebKind)) return fmt::format("{}/{}.png?size=200", *b, encoded);
      return std::nullopt;
    case Source::ModelScope:
      if (auto b = kind_base(base, sources::kModelScopeKind)) return fmt::format("{}/api/v1/users/{}", *b, encoded);
      return std::nullopt;
    case Source::OllamaLibrary: return std::nullopt;
  }
  return std::nullopt;
}

fs::path icons_dir_in(const layout::DataDir& data_dir) { return data_dir / "assets" / "model-icons"; }

std::optional<std::string> hf_avatar_url_from_overview(std::string_view payload, std::string_view hub_base) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and ends
  // at the next test.
  auto j = json::parse(payload, nullptr, false);
  if (!j.is_object() || !j.contains("avatarUrl")) return std::nullopt;
  return address_from(&j["avatarUrl"], hub_base);
}

std::optional<std::string> modelscope_avatar_url_from_payload(std::string_view payload, std::string_view base) {
  auto j = json::parse(payload, nullptr, false);
  if (!j.is_object() || !j.contains("Data") || !j["Data"].is_object()) return std::nullopt;
  const json& data = j["Data"];
  // A string in Avatar settles the matter even if address_from refuses it; Logo is tried only when
  // Avatar is missing or not a string.
  if (data.contains("Avatar") && data["Avatar"].is_string()) return address_from(&data["Avatar"], base);
  if (data.contains("Logo")) return address_from(&data["Logo"], base);
  return std::nullopt;
}

RgbaImage crop_center_square(const RgbaImage& image) {
  const std::uint32_t side = std::min(image.width, image.height);
  // Halves round down, so an odd leftover goes to the right or bottom: 300 by 201 gives side 201,
  // with 49 columns cut on the left and 50 on the right.
  const std::uint32_t x0 = (image.width - side) / 2, y0 = (image.height - side) / 2;
  RgbaImage out{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y)
    std::copy_n(image.pixels.begin() + (static_cast<std::size_t>(y0 + y) * image.width + x0) * 4, side * 4,
                out.pixels.begin() + static_cast<std::size_t>(y) * side * 4);
  return out;
}

// Splitting the filter into two passes costs far less than weighing a full square of samples for
// each pixel. Both source sides must be non-zero, as the scale divides by them.
RgbaImage resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  std::vector<float> in(image.pixels.begin(), image.pixels.end());
  // Rows first (width), then columns (height).
  auto wide = resample(in, image.width, width, image.height, true, width);
  // Then columns: the rows are already laid out row-major at the new width.
  auto tall = resample(wide, image.height, height, width, false, width);
  RgbaImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  // The negative lobes overshoot near sharp edges, so values are clamped; a bare cast would not
  // keep them in byte range.
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(tall[i]), 0L, 255L));
  return out;
}

std::optional<std::string> normalize_avatar_png(std::string_view bytes) {
  AvatarCodec codec;
  {
    // The codec is copied under the lock and used after it, so a slow decode does not hold up
    // set_avatar_codec.
    std::lock_guard lock(codec_mutex);
    codec = codec_slot();
  }
  if (!codec.decode || !codec.encode_png) return std::nullopt;
  auto decoded = codec.decode(bytes);
  // Cropping and resampling index the pixels from width and height alone, so the buffer must hold
  // exactly four bytes per pixel: 200 by 100 needs 80000.
  if (!decoded || decoded->width == 0 || decoded->height == 0 ||
      decoded->pixels.size() != static_cast<std::size_t>(decoded->width) * decoded->height * 4)
    return std::nullopt;
  return codec.encode_png(resize_lanczos3(crop_center_square(*decoded), kSide, kSide));
}

std::optional<fs::path> store_org_avatar_in(const layout::DataDir& data_dir, const sources::BaseOf& base, Source source,
                                            std::string_view org, std::string_view model_id, const Fetcher& fetch_text,
                                            const Fetcher& fetch_bytes) {
  const std::string id(trim(model_id));
  // The id becomes a file name below, so separators and ".." are refused before any request is
  // made.
  if (id.empty() || id.find("..") != std::string::npos || id.find('/') != std::string::npos ||
      id.find('\\') != std::string::npos)
    return std::nullopt;
  auto first = avatar_url(base, source, org);
  if (!first) return std::nullopt;
  std::optional<std::string> image_at;
  switch (source) {
    case Source::HuggingFace: {
      auto payload = fetch_text(*first);
      if (payload) image_at = hf_avatar_url_from_overview(*payload, kind_base(base, sources::kHubKind).value_or(""));
      break;
    }
    case Source::ModelScope: {
      auto payload = fetch_text(*first);
      if (payload)
        image_at = modelscope_avatar_url_from_payload(*payload, kind_base(base, sources::kModelScopeKind).value_or(""));
      break;
    }
    case Source::GitHub: image_at = first; break;
    case Source::OllamaLibrary: break;
  }
  if (!image_at) return std::nullopt;
  auto bytes = fetch_bytes(*image_at);
  if (!bytes) return std::nullopt;
  auto png = normalize_avatar_png(*bytes);
  if (!png) return std::nullopt;
  const fs::path target = icons_dir_in(data_dir) / (id + ".png");
  // The folder is touched only once a finished PNG exists, so a failed fetch or decode leaves an
  // earlier icon as it was.
  if (auto ec = fsio::create_private_dirs(target.parent_path())) return std::nullopt;
  if (!fsio::atomic_replace(target, *png)) return std::nullopt;
  app::log_info(kTarget, "[SPEC_616-I2] the org avatar landed for '{}' ({}): {}", id, debug_name(source), target.string());
  return target;
}

Fetcher avatar_byte_fetcher(const sources::BaseOf& base) {
  // Holds its own copy of the lookup, as the fetcher outlives this call.
  return [base](const std::string& url) -> Result<std::string> {
    bool configured = false;
    for (auto kind : {sources::kHubKind, sources::kGithubWebKind, sources::kModelScopeKind}) {
      auto b = base(kind);
      // The added slash makes the match end at a segment boundary, so a longer host name that
      // merely begins with the base is not taken for it.
      if (b && (url == *b || url.starts_with(*b + "/"))) configured = true;
    }
    http_client::Request request;
    request.url = url;
    // The restriction is lifted only for addresses under a configured registry base; an avatar
    // hosted elsewhere keeps it.
    request.public_only = !configured;
    request.connect_timeout = std::chrono::seconds(15);
    request.idle_timeout = std::chrono::seconds(30);
    request.total_timeout = std::chrono::minutes(2);
    // 8 shifted left by 20 bits is 8388608 bytes, or 8 MiB.
    request.max_body_bytes = std::size_t{8} << 20;
    request.max_redirects = 5;
    auto got = http_client::perform(request);
    if (!got) return fail(got.error().message);
    // Without this test the body of an error page would be handed on as if it were the image.
    if (got->status >= 400) return fail(fmt::format("HTTP status {}", got->status));
    return std::move(got->body);
  };
}

}  // namespace quillmere::model_store::icons
