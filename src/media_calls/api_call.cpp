/*
 * Carries one provider call from settings to answer. start_call gathers the key and the API base
 * into a Call, post_json and post_model_and_file turn that Call into an ApiPost, and post sends
 * it. fetch_media takes the other road, a GET without the key, for addresses found in an answer.
 * Both roads end in body_of, so a transport failure and a non-2xx status are reported the same way
 * for each. Nothing is cached: the hosts setting is read again for each start_call.
 */
#include "media_calls/api_call.h"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "codec/codec.h"
#include "layout/data_folders.h"
#include "layout/record_file.h"
#include "media_calls/media_save.h"
#include "media_calls/multipart.h"
#include "providers/api_keys.h"

namespace quillmere::media_calls {

namespace fs = std::filesystem;

fs::path media_hosts_file(const layout::DataDir& data_dir) { return data_dir / "user" / "settings" / "media_hosts.json"; }

Result<std::string> api_base(std::string_view provider_id, std::string_view live_host, std::string_view base_path) {
  std::string host(live_host);
  if (auto data = layout::DataDir::find()) {
    const layout::RecordFile file{.path = media_hosts_file(*data)};
    auto text = layout::read_record_text(file);
    if (!text) return fail(fmt::format("Settings file {} is unusable: {}", file.path.string(), text.error()));
    // An empty result without an error means there is no settings file, so the live host stays.
    if (*text) {
      auto hosts = codec::decode_text<std::map<std::string, std::string>>(**text);
      if (!hosts) return fail(fmt::format("Settings file {} is unusable: {}", file.path.string(), hosts.error()));
      if (auto it = hosts->find(std::string(provider_id)); it != hosts->end()) host = it->second;
    }
  }
  while (host.ends_with('/')) host.pop_back();
  return host + std::string(base_path);
}

namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx, which the mask 0xC0 singles
// out.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

Result<std::string> body_of(const http_client::Outcome<http_client::Response>& answer,
                            const std::vector<std::string>& secrets) {
  if (!answer) return fail(answer.error().message);
  if (answer->status < 200 || answer->status >= 300) return fail(status_error(answer->status, answer->body, secrets));
  return answer->body;
}

}  // namespace

std::string status_error(long status, std::string_view body, const std::vector<std::string>& secrets) {
  // Redaction comes before the cut; the other way round, a key lying across the limit would lose
  // its end, no longer match, and leave its beginning in the message.
  std::string excerpt = http_client::redact(std::string(body), secrets);
  bool cut = false;
  if (excerpt.size() > kErrorBodyExcerpt) {
    // Steps back until `end` is the start of a character, which is then dropped whole. If a
    // three-byte character begins at byte 299, bytes 300 and 301 are continuation bytes, so `end`
    // goes from 300 to 299 and 299 bytes are kept.
    std::size_t end = kErrorBodyExcerpt;
    while (end > 0 && is_continuation_byte(excerpt[end])) --end;
    excerpt.resize(end);
    cut = true;
  }
  // Runs before the trailing blanks are removed, so a body of nothing but line breaks ends up
  // empty and yields just "HTTP 500".
  for (char& c : excerpt) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  while (!excerpt.empty() && excerpt.back() == ' ') excerpt.pop_back();
  if (excerpt.empty()) return fmt::format("HTTP {}", status);
  return fmt::format("HTTP {}: {}{}", status, excerpt, cut ? "…" : "");
}

Result<std::string> post(const ApiPost& request) {
  http_client::Request r;
  r.method = "POST";
  r.url = request.url;
  r.headers = {{"Authorization", "Bearer " + request.key}, {"Content-Type", request.content_type}};
  r.body = request.body;
  r.total_timeout = kApiTimeout;
  r.idle_timeout = kApiTimeout;
  // Registers the key with the client for its own error texts; the same list serves body_of for
  // the excerpt of the answer.
  r.secrets = {request.key};
  r.max_body_bytes = kApiAnswerLimit;
  return body_of(http_client::perform(r), r.secrets);
}

Result<std::string> provider_key(const Provider& provider) {
  auto key = providers::get_provider_api_key_from_store(provider.id);
  if (!key) return fail(std::string(provider.key_missing));
  return key;
}

Result<Call> start_call(const Provider& provider, std::string_view base_failure_prefix) {
  // The key is asked for first, so a missing key is reported even when the hosts file is unusable
  // too.
  auto key = provider_key(provider);
  if (!key) return fail(std::move(key.error()));
  auto base = api_base(provider.id, provider.live_host, provider.base_path);
  if (!base) return fail(fmt::format("{}{}", base_failure_prefix, base.error()));
  return Call{std::move(*key), std::move(*base)};
}

Result<std::string> post_json(const Call& call, std::string_view path, const nlohmann::json& body) {
  return post({.url = call.base + std::string(path), .key = call.key, .content_type = "application/json", .body = body.dump()});
}

Result<std::string> post_model_and_file(const Call& call, std::string_view path, std::string_view boundary,
                                        const std::string& model, const std::string& file_name, std::string bytes) {
  const MultipartBody form = build_multipart(
      boundary, {{.name = "model", .filename = {}, .content_type = {}, .bytes = model},
                 {.name = "file", .filename = file_name, .content_type = "application/octet-stream", .bytes = std::move(bytes)}});
  // The content type comes from the built form, as it has to name the same boundary that separates
  // the parts in the body.
  return post({.url = call.base + std::string(path), .key = call.key, .content_type = form.content_type(), .body = form.bytes});
}

Result<std::string> fetch_media(const std::string& url, std::size_t max_bytes) {
  http_client::Request r;
  r.url = url;
  r.total_timeout = kDownloadTimeout;
  r.idle_timeout = kDownloadTimeout;
  r.max_body_bytes = max_bytes;
  // The address was chosen by the remote service, so this limit must stay on for any address taken
  // from an answer.
  r.public_only = true;
  r.max_redirects = 5;
  // No secrets are passed because the request carries none.
  return body_of(http_client::perform(r), {});
}

Status download_agent_media(const std::string& url, std::string_view save_path, std::string_view what) {
  // The whole body is held in memory before anything is written, so a failed download leaves an
  // existing target untouched.
  auto bytes = fetch_media(url);
  if (!bytes) return fail(fmt::format("{} download failed: {}", what, bytes.error()));
  if (auto saved = save_agent_media(save_path, *bytes); !saved) {
    return fail(fmt::format("{} save failed: {}", what, saved.error()));
  }
  return {};
}

}  // namespace quillmere::media_calls
