/*
 * Makes or edits one picture through the Venice HTTP API and leaves it on disk.
 * venice_generate_sync drives the run: it gathers the key, the hosts and the request body, posts
 * them, then accepts either raw image bytes or JSON holding Base64. Both kinds of answer meet in
 * build_result, which saves the bytes through persist_image_bytes and reports the path. The first
 * failed step ends the run, so nothing is sent before the body is complete and nothing is written
 * before the picture is decoded.
 */
#include "venice_api/venice_images.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "codec/record.h"
#include "crypto/base64.h"
#include "fsio/file_io.h"
#include "media_source/media_hosts.h"
#include "media_source/save_target.h"
#include "media_source/source_reader.h"
#include "providers/api_keys.h"
#include "utils/text.h"

namespace quillmere::venice_api {
namespace {
// The JSON form of the answer. An entry of images may be bare Base64 or a whole data URL, and
// venice_generate_sync takes only the first one.
struct VeniceImageResponse {
  std::vector<std::string> images;
  std::optional<std::string> request_id;
};
}  // namespace
}  // namespace quillmere::venice_api

namespace quillmere::codec {
// The specialization has to stand before venice_generate_sync, whose decode_text call relies on it
// to know the fields.
template <>
struct RecordTraits<venice_api::VeniceImageResponse> {
  using M = venice_api::VeniceImageResponse;
  static constexpr std::string_view name = "VeniceImageResponse";
  static constexpr auto fields = std::tuple{
      field("images", &M::images).defaulted(),
      field("request_id", &M::request_id).optional(),
  };
};
}  // namespace quillmere::codec

namespace quillmere::venice_api {

namespace fs = std::filesystem;
namespace ms = media_source;
using namespace std::chrono_literals;

namespace {

// The text after the first ',' up to the next ',' or the end; none without a ','.
std::optional<std::string_view> data_url_payload(std::string_view url) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(comma + 1);
  // With no second comma, find gives npos and the whole rest is kept;
  // "data:image/png;base64,QUJD,x" yields "QUJD". The result is a view into url and must not
  // outlive it.
  return rest.substr(0, rest.find(','));
}

std::string_view extension_for(std::string_view content_type) {
  if (content_type.find("jpeg") != std::string_view::npos || content_type.find("jpg") != std::string_view::npos)
    return "jpg";
  if (content_type.find("webp") != std::string_view::npos) return "webp";
  return "png";
}

// A fresh folder only this user can enter, under a name nobody can guess in advance.
Result<fs::path> private_temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail("Create temp dir: " + ec.message());
  std::string pattern = (base / "quillmere-venice-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it gets a writable copy that ends in a
  // zero byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return fail(std::string("Create temp dir: ") + std::strerror(errno));
  return fs::path(name.data());
}

Result<FalGenerateImageResult> build_result(std::string_view bytes, std::string_view content_type,
                                            const FalGenerateImageArgs& args, const ms::MediaCall& call) {
  auto path = persist_image_bytes(bytes, content_type, args.save_path, call);
  if (!path) return fail(std::move(path.error()));
  FalGenerateImageResult r;
  r.success = true;
  r.saved_path = std::move(*path);
  return r;
}

}  // namespace

Result<std::string> get_venice_api_key() {
  auto key = providers::get_provider_api_key_from_store("venice");
  if (!key) return fail("Venice AI API key not configured. Add it in Settings → Providers → venice.");
  return std::move(*key);
}

std::pair<unsigned, unsigned> aspect_ratio_to_dims(std::string_view ratio) {
  if (ratio == "1:1") return {1024, 1024};
  if (ratio == "4:3") return {1216, 832};
  if (ratio == "9:16") return {768, 1280};
  if (ratio == "16:9") return {1280, 768};
  return {832, 1216};
}

Result<std::string> resolve_source_for_venice(std::string_view source, const ms::MediaCall& call) {
  if (source.starts_with("http://") || source.starts_with("https://")) return std::string(source);
  if (source.starts_with("data:")) {
    const auto comma = source.find(',');
    if (comma == std::string_view::npos) return fail("Invalid data URL for Venice image edit");
    // Blanks around the payload are forgiven; the picture itself is checked like every source.
    const std::string trimmed =
        std::string(source.substr(0, comma + 1)) + std::string(utils::trim_whitespace(source.substr(comma + 1)));
    // The comma stays with the header half, so "data:image/png;base64, QUJD " reaches this call as
    // "data:image/png;base64,QUJD". Encoding the decoded bytes afresh then leaves the header out
    // of the request.
    auto picture = ms::picture_from_data_url(trimmed);
    if (!picture) return fail(std::move(picture.error()));
    return crypto::base64_encode(picture->bytes);
  }
  auto picture = ms::read_local_picture(source, call.reads, "source image ");
  if (!picture) return fail(std::move(picture.error()));
  return crypto::base64_encode(picture->bytes);
}

Result<nlohmann::json> build_venice_request_body(const FalGenerateImageArgs& args, bool edit, const ms::MediaCall& call) {
  if (!edit) {
    const auto [width, height] = aspect_ratio_to_dims(args.aspect_ratio);
    nlohmann::json body{{"model", args.model_id},   {"prompt", args.prompt}, {"return_binary", false},
                        {"safe_mode", false},       {"hide_watermark", true}, {"format", "png"},
                        {"width", width},           {"height", height}};
    if (args.negative_prompt) body["negative_prompt"] = *args.negative_prompt;
    return body;
  }
  std::optional<std::string> source;
  // A non-empty list wins over the single field and only its first entry is used; an empty list
  // falls back to source_image_url.
  if (args.source_image_urls && !args.source_image_urls->empty()) source = args.source_image_urls->front();
  else source = args.source_image_url;
  if (!source) return fail("Venice image edit requires a source image (source_image_url)");
  auto image = resolve_source_for_venice(*source, call);
  if (!image) return fail(std::move(image.error()));
  return nlohmann::json{{"model", args.model_id}, {"prompt", args.prompt}, {"image", *image}, {"safe_mode", false}};
}

Result<std::string> persist_image_bytes(std::string_view bytes, std::string_view content_type,
                                        const std::optional<std::string>& save_path, const ms::MediaCall& call) {
  if (save_path) {
    // The write goes to the confined target, not to the text the caller gave. content_type has no
    // say in this branch.
    auto target = ms::confine_save_path(*save_path, call.agent);
    if (!target) return fail(std::move(target.error()));
    if (auto st = ms::write_media_file(*target, bytes, "Venice image"); !st) return fail(std::move(st.error()));
    return target->string();
  }
  auto folder = private_temp_folder();
  if (!folder) return fail(std::move(folder.error()));
  // The folder is new for each call, so a millisecond stamp is enough to name the file; at
  // 1700000000000 with "image/jpeg" it is venice_1700000000000.jpg.
  const fs::path file = *folder / fmt::format("venice_{}.{}", ms::unix_millis(), extension_for(content_type));
  // Two outcomes count as failure: an error from the write, and a false value, which is reported
  // as the name being taken already.
  auto created = fsio::create_new(file, bytes);
  if (!created) return fail(fmt::format("Failed to write Venice image to {}: {}", file.string(), created.error()));
  if (!*created) return fail(fmt::format("Failed to write Venice image to {}: File exists", file.string()));
  return file.string();
}

Result<FalGenerateImageResult> venice_generate_sync(const FalGenerateImageArgs& args, bool edit,
                                                    const ms::MediaCall& call) {
  auto key = get_venice_api_key();
  if (!key) return fail(std::move(key.error()));
  auto hosts = ms::load_media_hosts();
  if (!hosts) return fail(std::move(hosts.error()));
  const std::string_view path = edit ? "/image/edit" : "/image/generate";
  auto body = build_venice_request_body(args, edit, call);
  if (!body) return fail(std::move(body.error()));

  http_client::Request request;
  request.method = "POST";
  request.url = hosts->venice_api + std::string(path);
  request.headers = {{"Authorization", "Bearer " + *key}, {"Content-Type", "application/json"}};
  request.body = body->dump();
  request.total_timeout = 180s;
  request.secrets = {*key};
  request.ca_file = call.remote.ca_file;
  auto response = http_client::perform(request, call.remote.stop);
  if (!response) return fail("Venice request failed: " + response.error().message);
  if (response->status >= 400)
    return fail(fmt::format("Venice {} (HTTP {}): {}", path, response->status,
                            ms::shown_error_body(response->body, request.secrets)));

  const std::string type = ms::media_type_of(response->header("content-type").value_or(""));
  if (type.starts_with("image/")) return build_result(response->body, type, args, call);
  auto answer = codec::decode_text<VeniceImageResponse>(response->body);
  if (!answer) return fail("Failed to parse Venice response: " + answer.error());
  if (answer->images.empty()) return fail("Venice returned no images");
  // entry and encoded are views into answer, which must stay alive until base64_decode has run.
  std::string_view entry = answer->images.front();
  std::string_view encoded;
  if (entry.starts_with("data:")) {
    // Three spellings lead to the same Base64: "data:image/png;base64,QUJD", "data:QUJD", where
    // only the five characters of the prefix are cut, and plain " QUJD ".
    auto payload = data_url_payload(entry);
    encoded = payload ? *payload : utils::trim_whitespace(entry.substr(5));
  } else {
    encoded = utils::trim_whitespace(entry);
  }
  auto bytes = crypto::base64_decode(encoded);
  if (!bytes) return fail("Failed to decode Venice base64 image: " + bytes.error());
  // The response's content type describes the JSON, not the picture, so png is named here; it only
  // decides the extension of a temporary file.
  return build_result(*bytes, "image/png", args, call);
}

}  // namespace quillmere::venice_api
