/*
 * Names the supported forge kinds with their public hosts and builds the requests sent to them. A
 * process-wide routing table, guarded by a mutex, can replace the host of a request; forge_request
 * looks there each time, so routes must be set before the requests they should affect are built.
 */
#include "forge_release/forge_http.h"

#include <cstdlib>
#include <mutex>

namespace quillmere::forge_release {

namespace {

struct Routes {
  std::mutex m;
  std::map<std::string, std::string> hosts;
  std::optional<std::string> ca_file;
};

Routes& routes() {
  static Routes r;
  return r;
}

}  // namespace

const std::vector<std::string>& supported_forges() {
  static const std::vector<std::string> kinds = {"codeberg", "github", "gitlab", "gitea", "forgejo"};
  return kinds;
}

bool is_supported_forge(std::string_view kind) {
  for (const std::string& k : supported_forges())
    if (k == kind) return true;
  return false;
}

std::optional<std::string> default_host(std::string_view kind) {
  if (kind == "codeberg") return "codeberg.org";
  if (kind == "github") return "api.github.com";
  if (kind == "gitlab") return "gitlab.com";
  return std::nullopt;
}

std::string https_url(std::string_view host, std::string_view path) {
  std::string url = "https://";
  url += host;
  url += path;
  return url;
}

// Secrets and the three time limits are set here; callers add headers and body, and uploads raise
// the total limit afterwards.
http_client::Request forge_request(std::string method, std::string url, std::vector<std::string> secrets) {
  http_client::Request r;
  r.method = std::move(method);
  r.total_timeout = std::chrono::seconds(60);
  r.connect_timeout = std::chrono::seconds(60);
  r.idle_timeout = std::chrono::seconds(60);
  r.secrets = std::move(secrets);
  Routes& rt = routes();
  std::lock_guard lock(rt.m);
  if (!rt.hosts.empty() && url.starts_with("https://")) {
    const size_t host_end = url.find_first_of("/?", 8);
    const std::string host = url.substr(8, host_end == std::string::npos ? std::string::npos : host_end - 8);
    if (auto it = rt.hosts.find(host); it != rt.hosts.end()) {
      url = it->second + (host_end == std::string::npos ? std::string() : url.substr(host_end));
      r.ca_file = rt.ca_file;
    }
  }
  r.url = std::move(url);
  return r;
}

void route_hosts_for_tests(std::map<std::string, std::string> hosts, std::optional<std::string> ca_file) {
  Routes& rt = routes();
  std::lock_guard lock(rt.m);
  rt.hosts = std::move(hosts);
  rt.ca_file = std::move(ca_file);
}

void route_hosts_from_environment() {
  const char* list = std::getenv("QUILLMERE_E2E_FORGE_HOSTS");
  // An unset or empty variable leaves the current routes untouched.
  if (list == nullptr || list[0] == '\0') return;
  std::map<std::string, std::string> hosts;
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    // An item without "=" is skipped, and for a repeated host the first entry stays, since emplace
    // does not overwrite.
    if (eq != std::string_view::npos) hosts.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  const char* ca = std::getenv("QUILLMERE_E2E_FORGE_CA");
  route_hosts_for_tests(std::move(hosts), ca != nullptr && ca[0] != '\0' ? std::optional<std::string>(ca) : std::nullopt);
}

}  // namespace quillmere::forge_release
