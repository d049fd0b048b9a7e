#include "desktop_shell/app_scheme.h"

#include <vector>

#include "desktop_shell/csp.h"

namespace quillmere::desktop_shell {

std::string page_policy(const AssetTable& table, std::string_view key, std::string_view policy) {
  return policy_with_script_sources(policy, table.script_hashes(), table.page_hashes(key));
}

SchemeResponse serve_app_asset(const AssetTable& table, std::string_view raw_path, std::string_view policy) {
  auto key = percent_decode(raw_path);
  if (!key) return text_response(400, key.error());
  if (key->empty() || *key == "/") *key = "/index.html";
  const EmbeddedAsset* asset = table.find(*key);
  if (asset == nullptr) return text_response(404, "not found: " + *key);
  auto bytes = decompress_asset(*asset);
  if (!bytes) return text_response(500, bytes.error());
  SchemeResponse response;
  response.mime_type = std::string(asset->mime_type);
  response.body = std::move(*bytes);
  if (asset->mime_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy", page_policy(table, asset->key, policy));
  }
  return response;
}

}  // namespace quillmere::desktop_shell
