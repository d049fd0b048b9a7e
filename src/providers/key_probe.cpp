#include "providers/key_probe.h"

#include <fmt/format.h>

#include "http_client/http_client.h"
#include "providers/api_keys.h"
#include "providers/dialect.h"
#include "providers/lookup.h"

namespace quillmere::providers {

namespace {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

Result<bool> probe_provider_key(const std::filesystem::path& data, std::string_view provider_id) {
  auto key = get_provider_api_key_from_store(provider_id);
  if (!key) return false;
  auto config = get_provider_config(data, provider_id);
  if (!config) return fail(config.error());

  const Dialect dialect = provider_dialect(data, provider_id);
  const std::string base =
      without_trailing_slashes(config->base_url && !config->base_url->empty() ? *config->base_url : default_base_url(dialect));
  http_client::Request req;
  req.connect_timeout = std::chrono::seconds(10);
  req.total_timeout = std::chrono::seconds(30);
  req.idle_timeout = std::chrono::seconds(20);
  req.secrets = {*key};
  switch (dialect) {
    case Dialect::kAnthropic:
      req.url = base + "/v1/models";
      req.headers = {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}};
      break;
    case Dialect::kGemini:
      req.url = base + "/models";
      req.headers = {{"x-goog-api-key", *key}};
      break;
    case Dialect::kOpenAi:
      req.url = base + "/models";
      req.headers = {{"Authorization", "Bearer " + *key}};
      break;
  }
  auto answer = http_client::perform(req);
  if (!answer) return fail(fmt::format("The key test of provider '{}' failed: {}", provider_id, answer.error().message));
  if (answer->status >= 200 && answer->status < 300) return true;
  if (answer->status == 401 || answer->status == 403)
    return fail(fmt::format("Provider '{}' rejected the API key (HTTP {}).", provider_id, answer->status));
  return fail(fmt::format("The key test of provider '{}' got HTTP {}.", provider_id, answer->status));
}

}  // namespace quillmere::providers
