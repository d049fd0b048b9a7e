// What the Qwen media calls share: the key, the service host of the user's region, one POST with
// its error texts, and the download of a result file into an agent's media folder.
//
// Hosts are settings: the media hosts file (media_calls/api_call.h) may name "qwen" (the
// international host) and "qwen-china" (the China host) as "scheme://host[:port]"; a name it
// leaves out means the live host. Region "china" (exactly) picks the China host, anything else,
// or none, the international one. Key, region and hosts are read anew on every call.
//
// Secrets: the key travels only in the Authorization header of requests to the configured host;
// it is redacted from every error text, and a result address the service names is fetched
// without it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "utils/result.h"

namespace quillmere::qwen_api {

inline constexpr std::string_view kProviderId = "qwen";
inline constexpr std::string_view kChinaHostsName = "qwen-china";
inline constexpr std::string_view kIntlHost = "https://dashscope-intl.aliyuncs.com";
inline constexpr std::string_view kChinaHost = "https://dashscope.aliyuncs.com";
inline constexpr std::string_view kKeyMissing = "Qwen API key not configured. Add it in Settings → Providers → qwen.";

// Each request's overall limit, and a result download's.
inline constexpr std::chrono::seconds kRequestTimeout{120};
inline constexpr std::chrono::seconds kDownloadTimeout{60};

// The key, or kKeyMissing whatever the store's own reason.
Result<std::string> get_qwen_key();

// The host for a region value (the hosts setting applied), without a trailing slash; an unusable
// hosts file is an error naming it.
Result<std::string> host_for_region(const std::optional<std::string>& region);
// "<host>/api/v1" and "<host>/compatible-mode/v1" for the configured region.
Result<std::string> dashscope_base();
Result<std::string> compatible_base();

// A request to send: the call's labels word its errors "{request_label} request failed: {e}"
// and "{parse_label} parse failed: {e}". `path` follows the base.
struct Call {
  std::string_view request_label;
  std::string_view parse_label;
  bool compatible = false;  // the OpenAI-compatible base instead of the native one
  std::string path;
  std::string content_type = "application/json";
  std::string body;
};

// One POST with the bearer key (no retry). A transport failure, time-out or status of 400 and
// above is the request failure; its text names the status and the address, never the service's
// error body, which is not read. A 2xx answer is read whole (at most the media calls' answer
// limit) as T.
template <class T>
Result<T> post_for(const Call& call, const std::string& key);
Result<std::string> post_raw(const Call& call, const std::string& key);

// The save target checked before anything is sent: "Qwen save failed: <why>" unless `save_path`
// lies in an agent's media folder (media_calls/media_save.h).
Status check_save_path(std::string_view save_path);

// GET of a result address the service gave (no key, public addresses only on every redirect
// hop, 60-second limit, at most the media download limit), saved to `save_path` in an agent's media folder through a temporary sibling and a
// rename, so a failure leaves what was there and creates no folder. Errors:
// "Qwen download failed: {e}", "Qwen read failed: {e}", "Qwen save failed: {e}".
Status download_to_path(const std::string& url, std::string_view save_path);

template <class T>
Result<T> post_for(const Call& call, const std::string& key) {
  auto body = post_raw(call, key);
  if (!body) return fail(body.error());
  auto parsed = codec::decode_text<T>(*body);
  if (!parsed) return fail(std::string(call.parse_label) + " parse failed: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace quillmere::qwen_api
