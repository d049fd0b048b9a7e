/*
 * Checks a stored key by sending one request to the provider and sorting the HTTP status into
 * success or an error text. The key comes first, then the provider record, then the dialect entry
 * that supplies the path, the headers and a default address.
 */
#include "chat_engine/key_probe.h"

#include <fmt/format.h>

#include "chat_engine/dialect_table.h"
#include "http_client/http_client.h"
#include "providers/api_keys.h"
#include "providers/lookup.h"

namespace quillmere::chat_engine {

namespace {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

Result<bool> probe_provider_key(const layout::DataDir& data, std::string_view provider_id) {
  auto key = providers::get_provider_api_key_from_store(provider_id);
  // Comes before the provider look-up, so an unknown provider without a key also gives false, not
  // an error.
  if (!key) return false;
  auto config = providers::get_provider_config(data, provider_id);
  if (!config) return fail(config.error());

  const DialectEntry& entry = dialect_entry(provider_dialect(data, provider_id));
  // A configured address wins unless it is empty. Slashes at its end are cut before the path is
  // appended, so "/v1//" ends as "/v1".
  const std::string base = without_trailing_slashes(
      config->base_url && !config->base_url->empty() ? *config->base_url : std::string(entry.default_base_url));
  http_client::Request req;
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.idle_timeout = std::chrono::seconds(20);
  // The client is told the key because its error message is quoted in the failure text below.
  req.secrets = {*key};
  req.url = base + std::string(entry.models_path);
  req.headers = entry.key_headers(*key);
  auto answer = http_client::perform(req);
  if (!answer) return fail(fmt::format("The key test of provider '{}' failed: {}", provider_id, answer.error().message));
  if (answer->status >= 200 && answer->status < 300) return true;
  if (answer->status == 401 || answer->status == 403)
    return fail(fmt::format("Provider '{}' rejected the API key (HTTP {}).", provider_id, answer->status));
  return fail(fmt::format("The key test of provider '{}' got HTTP {}.", provider_id, answer->status));
}

}  // namespace quillmere::chat_engine
