/*
 * Turns a reference to a source image into bytes with a media type, and puts such bytes into fal's
 * storage under an address that can be passed on. The two halves share no state: a caller that
 * needs an address resolves first, then hands the bytes and type to the upload. The upload takes
 * two requests in a fixed order, because the second goes to an address that only the answer to the
 * first supplies.
 */
#include "fal_api/storage.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/record.h"
#include "media_source/source_reader.h"

namespace quillmere::fal_api {
namespace {
struct InitiateResult {
  std::string file_url;
  std::string upload_url;
};
}  // namespace
}  // namespace quillmere::fal_api

namespace quillmere::codec {
// The specialization belongs to the codec namespace, hence the closing and reopening of fal_api,
// and it must stand before the decode_text call that uses it.
template <>
struct RecordTraits<fal_api::InitiateResult> {
  using M = fal_api::InitiateResult;
  static constexpr std::string_view name = "InitiateResult";
  static constexpr auto fields = std::tuple{field("file_url", &M::file_url), field("upload_url", &M::upload_url)};
};
}  // namespace quillmere::codec

namespace quillmere::fal_api {

namespace ms = media_source;
using namespace std::chrono_literals;

Result<ImageBytes> resolve_image_bytes(std::string_view source, const ms::MediaCall& call) {
  if (source.starts_with("data:")) {
    auto picture = ms::picture_from_data_url(source);
    if (!picture) return fail(std::move(picture.error()));
    return ImageBytes{std::move(picture->bytes), std::move(picture->media_type)};
  }
  // Plain http is matched here too, so that it meets the refusal of the https fetch and is not
  // taken for a local path.
  if (source.starts_with("http://") || source.starts_with("https://")) {
    auto response = ms::fetch_https(std::string(source), 60s, ms::kMaxSourceBytes, call.remote);
    if (!response) return fail("Failed to download image: " + response.error());
    // The type is judged from the received bytes, not from a response header, and before the body
    // is moved out below.
    auto type = ms::picture_type_of(response->body, "The downloaded image");
    if (!type) return fail("Failed to download image: " + type.error());
    return ImageBytes{std::move(response->body), std::move(*type)};
  }
  auto picture = ms::read_local_picture(source, call.reads);
  if (!picture) return fail(std::move(picture.error()));
  return ImageBytes{std::move(picture->bytes), std::move(picture->media_type)};
}

Result<std::string> fal_upload_to_cdn(const std::string& api_key, std::string_view bytes,
                                      const std::string& content_type, const std::string& file_name,
                                      const ms::MediaHosts& hosts, const ms::Remote& remote) {
  http_client::Request initiate;
  initiate.method = "POST";
  initiate.url = hosts.fal_storage + "/storage/upload/initiate?storage_type=fal-cdn-v3";
  initiate.headers = {{"authorization", "Key " + api_key}, {"content-type", "application/json"}};
  initiate.body = nlohmann::json{{"content_type", content_type}, {"file_name", file_name}}.dump();
  initiate.total_timeout = 60s;
  initiate.secrets = {api_key};
  initiate.ca_file = remote.ca_file;
  auto answer = http_client::perform(initiate, remote.stop);
  if (!answer) return fail("Fal.ai upload initiate failed: " + answer.error().message);
  // An answer that arrived can still carry an error status, so transport and status are checked
  // separately.
  if (auto error = ms::status_error(*answer)) return fail("Fal.ai upload initiate failed: " + *error);
  auto started = codec::decode_text<InitiateResult>(answer->body);
  if (!started) return fail("Failed to parse Fal.ai upload initiate response: " + started.error());

  // The upload address comes from the storage's answer: it is only ever an https address, and
  // it never gets the key.
  if (!started->upload_url.starts_with("https://"))
    return fail("Fal.ai CDN upload PUT failed: the upload address is not an https address");
  http_client::Request put;
  put.method = "PUT";
  put.url = started->upload_url;
  put.headers = {{"content-type", content_type}};
  put.body = std::string(bytes);
  put.total_timeout = 60s;
  put.ca_file = remote.ca_file;
  auto stored = http_client::perform(put, remote.stop);
  if (!stored) return fail("Fal.ai CDN upload PUT failed: " + stored.error().message);
  if (auto error = ms::status_error(*stored)) return fail("Fal.ai CDN upload PUT failed: " + *error);
  // The address was already known from the first answer, but it is given out only now that the
  // bytes are stored.
  return std::move(started->file_url);
}

}  // namespace quillmere::fal_api
