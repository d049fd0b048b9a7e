// One request of a provider's media API: the API base from the hosts setting, a POST that gives
// the body of a 2xx answer or one line saying what went wrong, and the GET of a media file the
// service answered with.
//
// Hosts: "user/settings/media_hosts.json" of the data directory may name a provider's scheme and
// host ({"mistral": "http://127.0.0.1:8080"}); a provider it leaves out, or no data directory,
// means the live host. A file that is there but unusable is an error, never read as the
// defaults.
//
// Errors never carry the key: the HTTP client redacts it from its own texts and the excerpt of
// an error answer's body is redacted the same way and cut to kErrorBodyExcerpt bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_client/http_client.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::media_calls {

inline constexpr std::chrono::seconds kApiTimeout{120};
inline constexpr std::chrono::seconds kDownloadTimeout{60};
inline constexpr std::size_t kErrorBodyExcerpt = 300;
// The most an API answer (a transcript, an OCR text, speech audio) may bring.
inline constexpr std::size_t kApiAnswerLimit = std::size_t{64} << 20;
// The most a generated image fetched from the address a service answered with may bring.
inline constexpr std::size_t kMediaDownloadLimit = std::size_t{64} << 20;

std::filesystem::path media_hosts_file(const layout::DataDir& data_dir);

// The provider's scheme and host (`live_host` unless the setting names another) followed by
// `base_path` ("/v1").
Result<std::string> api_base(std::string_view provider_id, std::string_view live_host, std::string_view base_path);

struct ApiPost {
  std::string url;
  std::string key;  // sent as "Authorization: Bearer <key>", redacted from every error
  std::string content_type;
  std::string body;
};

// The body of a 2xx answer. Failures: the HTTP client's text, or "HTTP <status>" followed by ": "
// and the excerpt of the answer's body when it has one.
Result<std::string> post(const ApiPost& request);

// A provider's media API: its id (for the key and the hosts setting), its live scheme and host,
// the base path under it and the text of a missing key.
struct Provider {
  std::string_view id;
  std::string_view live_host;
  std::string_view base_path;
  std::string_view key_missing;
};

// One call's key and API base.
struct Call {
  std::string key;
  std::string base;
};

// The provider's key, or `key_missing` on any failure of the key store (its own text dropped).
Result<std::string> provider_key(const Provider& provider);

// The key (`key_missing` on any failure of the key store, whose own text is dropped), then the
// base (the settings file's text when it is unusable, after `base_failure_prefix`).
Result<Call> start_call(const Provider& provider, std::string_view base_failure_prefix);

// POSTs of the call: a JSON body (compact, keys in ascending order), or the multipart upload of
// a "model" field and a "file" part (application/octet-stream) under `boundary`.
Result<std::string> post_json(const Call& call, std::string_view path, const nlohmann::json& body);
Result<std::string> post_model_and_file(const Call& call, std::string_view path, std::string_view boundary,
                                        const std::string& model, const std::string& file_name, std::string bytes);

// GET of a media address a service answered with, without any header of ours: public addresses
// only (every redirect hop checked, so a service's answer cannot point the program at its own
// loopback services or the local network), the body of a 2xx answer of at most `max_bytes`.
// Failures as for post.
Result<std::string> fetch_media(const std::string& url, std::size_t max_bytes = kMediaDownloadLimit);

// fetch_media of `url`, then save_agent_media to `save_path`. Errors name `what` first:
// "<what> download failed: …" or "<what> save failed: …".
Status download_agent_media(const std::string& url, std::string_view save_path, std::string_view what);

// "HTTP <status>", with ": <excerpt>" of a non-empty body: at most kErrorBodyExcerpt bytes (cut on
// a character boundary, "…" appended when cut), line breaks and other control characters as
// spaces, every secret replaced by "[redacted]".
std::string status_error(long status, std::string_view body, const std::vector<std::string>& secrets);

}  // namespace quillmere::media_calls
