// What the fetcher tests share: a run with time to spare, and a loopback provider that answers
// each request by its path and query from a table the test fills (unknown targets get 404).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "catalog_sync/fetch_http.h"
#include "support/loopback_http.h"

namespace quillmere::catalog_sync::testing {

inline FetchContext ample_time() { return {{}, std::chrono::steady_clock::now() + std::chrono::minutes(5)}; }

class RoutedProvider {
 public:
  using Route = std::function<quillmere::testing::Reply(const quillmere::testing::RecordedRequest&)>;

  RoutedProvider()
      : server_([this](const quillmere::testing::RecordedRequest& r) {
          Route route;
          {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(r.target);
            if (it == routes_.end()) return quillmere::testing::Reply::json(404, R"({"detail":"Not Found"})");
            route = it->second;
          }
          return route(r);
        }) {}

  void on(std::string target, Route route) {
    std::lock_guard lock(mutex_);
    routes_[std::move(target)] = std::move(route);
  }
  void on(std::string target, int status, std::string body) {
    on(std::move(target), [status, body](const auto&) { return quillmere::testing::Reply::json(status, body); });
  }
  FetchEndpoint endpoint() const { return {server_.base_url(), {}}; }
  std::vector<quillmere::testing::RecordedRequest> requests() const { return server_.requests(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  quillmere::testing::LoopbackHttpServer server_;
};

}  // namespace quillmere::catalog_sync::testing
