// The forge kinds the system serves and the one HTTP profile of every forge request: a
// "Quillmere-Engine/1.0" caller with 60 seconds per request. Tests (and only they) may send a
// forge host's requests to a loopback stand-in and trust its certificate.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/http_client.h"

namespace quillmere::forge_release {

inline constexpr std::string_view kUserAgent = "Quillmere-Engine/1.0";
inline constexpr std::string_view kGithubWebHost = "github.com";
inline constexpr std::string_view kGithubUploadHost = "uploads.github.com";

// codeberg, github, gitlab, gitea, forgejo: the order of every per-kind list.
const std::vector<std::string>& supported_forges();
bool is_supported_forge(std::string_view kind);
// The public instance of codeberg, github (its API host) and gitlab; none for gitea and forgejo.
std::optional<std::string> default_host(std::string_view kind);

// A request to `url` ("https://<host>/...") with the forge profile: 60 s in all, the token (when
// given) kept out of every error text. A host routed for tests goes to its stand-in instead.
http_client::Request forge_request(std::string method, std::string url, std::vector<std::string> secrets = {});
std::string https_url(std::string_view host, std::string_view path);

// Tests only: requests for each host go to the base URL given ("https://127.0.0.1:<port>"), whose
// certificate is trusted through `ca_file`. An empty map ends the routing.
void route_hosts_for_tests(std::map<std::string, std::string> hosts, std::optional<std::string> ca_file);
// The same from QUILLMERE_E2E_FORGE_HOSTS ("host=base,host=base") and QUILLMERE_E2E_FORGE_CA, for
// the window under the end-to-end driver and the headless runner.
void route_hosts_from_environment();

}  // namespace quillmere::forge_release
