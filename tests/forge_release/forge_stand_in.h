// Loopback HTTPS stand-ins for the forges' hosts (the public GitHub API and upload hosts, a GitLab
// and a Gitea-family instance), each answering with the test's handler, reached through the forge
// module's test routing with one bundle of their certificates.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "forge_release/forge_http.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::forge_release {

class ForgeStandIn {
 public:
  using Handler = std::function<testing::Reply(const testing::RecordedRequest&)>;

  explicit ForgeStandIn(const std::filesystem::path& folder) {
    for (const char* host : {"api.github.com", "uploads.github.com", "gitlab.com", "codeberg.org", "gitlab.example",
                             "git.example", "other.example"}) {
      auto server = std::make_unique<testing::LoopbackHttpServer>(
          [this, name = std::string(host)](const testing::RecordedRequest& r) {
            auto it = handlers_.find(name);
            return it == handlers_.end() ? testing::Reply::json(599, "{}") : it->second(r);
          },
          testing::LoopbackHttpServer::Tls::kSelfSigned);
      bundle_ += testing::read_file(server->certificate_file());
      routes_[host] = server->base_url();
      servers_[host] = std::move(server);
    }
    const std::filesystem::path ca = folder / "forge-ca.pem";
    testing::write_file(ca, bundle_);
    route_hosts_for_tests(routes_, ca.string());
  }
  ~ForgeStandIn() { route_hosts_for_tests({}, std::nullopt); }

  void on(const std::string& host, Handler handler) { handlers_[host] = std::move(handler); }
  std::vector<testing::RecordedRequest> requests(const std::string& host) const {
    return servers_.at(host)->requests();
  }
  size_t total_requests() const {
    size_t n = 0;
    for (const auto& [host, server] : servers_) n += server->requests().size();
    return n;
  }

 private:
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::unique_ptr<testing::LoopbackHttpServer>> servers_;
  std::map<std::string, std::string> routes_;
  std::string bundle_;
};

}  // namespace quillmere::forge_release
