/*
 * Carries the traffic of the Qwen calls: it picks the host from the user's region, sends one
 * authorised POST and fetches result files. A request goes from region to host to base to full
 * address, and an error at any of these steps is passed up before anything is sent. Downloads take
 * a separate route with no key and tighter address rules. Errors are worded here, so callers can
 * hand them on as they are.
 */
#include "qwen_api/frame.h"

#include <fmt/format.h>

#include "http_client/http_client.h"
#include "media_calls/api_call.h"
#include "media_calls/media_save.h"
#include "providers/lookup.h"

namespace quillmere::qwen_api {

namespace {

// Serves the key look-up alone in this code. The base path is empty because the two bases below
// add their own.
constexpr media_calls::Provider kProvider{
    .id = kProviderId, .live_host = kIntlHost, .base_path = "", .key_missing = kKeyMissing};

}  // namespace

Result<std::string> get_qwen_key() { return media_calls::provider_key(kProvider); }

Result<std::string> host_for_region(const std::optional<std::string>& region) {
  // The match is exact, so "China" falls through to the international host. Each host has its own
  // name in the hosts file, so one can be replaced without the other.
  if (region && *region == "china") return media_calls::api_base(kChinaHostsName, kChinaHost, "");
  return media_calls::api_base(kProviderId, kIntlHost, "");
}

Result<std::string> dashscope_base() {
  auto host = host_for_region(providers::get_provider_region(kProviderId));
  if (!host) return host;
  return *host + "/api/v1";
}

// Joined with a call's path: "/compatible-mode/v1" and "/embeddings" give
// "<host>/compatible-mode/v1/embeddings". Paths therefore start with a slash and bases end without
// one.
Result<std::string> compatible_base() {
  auto host = host_for_region(providers::get_provider_region(kProviderId));
  if (!host) return host;
  return *host + "/compatible-mode/v1";
}

Result<std::string> post_raw(const Call& call, const std::string& key) {
  auto base = call.compatible ? compatible_base() : dashscope_base();
  if (!base) return fail(fmt::format("{} request failed: {}", call.request_label, base.error()));
  http_client::Request request;
  request.method = "POST";
  request.url = *base + call.path;
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", call.content_type}};
  request.body = call.body;
  request.total_timeout = kRequestTimeout;
  // Equal to the overall limit, so a service that stays silent while it works is not cut off
  // before the full 120 seconds.
  request.idle_timeout = kRequestTimeout;
  request.max_body_bytes = media_calls::kApiAnswerLimit;
  request.secrets = {key};
  auto stream = http_client::open_stream(request);
  if (!stream) return fail(fmt::format("{} request failed: {}", call.request_label, stream.error().message));
  // Tested before the body is read, so a refusal never reaches the decoder. The text is composed
  // here, so it is redacted here as well.
  if (const long status = (*stream)->status(); status >= 400) {
    return fail(http_client::redact(
        fmt::format("{} request failed: HTTP status {} from {}", call.request_label, status, request.url),
        request.secrets));
  }
  auto body = (*stream)->read_all();
  if (!body) return fail(fmt::format("{} request failed: {}", call.request_label, body.error().message));
  return std::move(*body);
}

Status check_save_path(std::string_view save_path) {
  // Only whether the path resolves matters; the target is dropped, and download_to_path hands the
  // path to the saving step again.
  if (auto target = media_calls::agent_media_target(save_path); !target)
    return fail(fmt::format("Qwen save failed: {}", target.error()));
  return {};
}

// The whole body is read into memory before saving starts, so a broken or oversized download never
// reaches the save step.
Status download_to_path(const std::string& url, std::string_view save_path) {
  http_client::Request request;
  request.url = url;
  request.total_timeout = kDownloadTimeout;
  request.idle_timeout = kDownloadTimeout;
  request.max_body_bytes = media_calls::kMediaDownloadLimit;
  // An address the service names is outside content: a public one only, on every redirect hop,
  // so an answer cannot point the program at its own loopback services or the local network.
  request.public_only = true;
  request.max_redirects = 5;
  auto stream = http_client::open_stream(request);
  if (!stream) return fail(fmt::format("Qwen download failed: {}", stream.error().message));
  if (const long status = (*stream)->status(); status >= 400)
    return fail(fmt::format("Qwen download failed: HTTP status {} from the result address", status));
  auto bytes = (*stream)->read_all();
  if (!bytes) {
    // Going over the limit gets its own sentence. Shifting right by 20 turns bytes into MiB:
    // 67108864 would read as 64.
    if (bytes.error().kind == http_client::Error::Kind::kTooLarge)
      return fail(fmt::format("Qwen download failed: the result is larger than {} MiB",
                              media_calls::kMediaDownloadLimit >> 20));
    return fail(fmt::format("Qwen read failed: {}", bytes.error().message));
  }
  if (auto saved = media_calls::save_agent_media(save_path, *bytes); !saved)
    return fail(fmt::format("Qwen save failed: {}", saved.error()));
  return {};
}

}  // namespace quillmere::qwen_api
