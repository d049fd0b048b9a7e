// A data directory with one agent and its media folders, a Qwen key in the environment and the
// hosts setting pointing the international host at a loopback server that answers by path the
// way the service does.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http_client/public_address.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::qwen_api {

inline constexpr char kTestKey[] = "sk-qwen-test-4f1c";

class QwenFixture : public ::testing::Test {
 protected:
  using Reply = quillmere::testing::Reply;
  using Request = quillmere::testing::RecordedRequest;

  QwenFixture() {
    std::filesystem::create_directories(agent_dir() / "Pictures");
    std::filesystem::create_directories(agent_dir() / "Audio");
    write_hosts({{"qwen", server_->base_url()}});
    // The result files are fetched from this same loopback server.
    http_client::allow_loopback_for_tests(true);
  }
  ~QwenFixture() override { http_client::allow_loopback_for_tests(false); }

  std::filesystem::path agent_dir() const { return data_.data() / "agents" / "hana"; }
  std::string media(const std::string& relative) const { return (agent_dir() / relative).string(); }

  void write_hosts(const nlohmann::json& hosts) {
    std::filesystem::create_directories(data_.data() / "user" / "settings");
    quillmere::testing::write_file(data_.data() / "user" / "settings" / "media_hosts.json", hosts.dump());
  }

  // The reply for a path (the target without the host); unknown paths answer 404.
  void route(const std::string& path, std::function<Reply(const Request&)> reply) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(reply);
  }
  void route(const std::string& path, int status, const std::string& body) {
    route(path, [status, body](const Request&) { return Reply::json(status, body); });
  }
  std::vector<Request> requests() const { return server_->requests(); }
  std::string base() const { return server_->base_url(); }

  quillmere::testing::TempDataDir data_;
  quillmere::testing::ScopedEnv key_{"QWEN_API_KEY", kTestKey};
  std::mutex mu_;
  std::map<std::string, std::function<Reply(const Request&)>> routes_;
  std::unique_ptr<quillmere::testing::LoopbackHttpServer> server_ =
      std::make_unique<quillmere::testing::LoopbackHttpServer>([this](const Request& request) {
        std::function<Reply(const Request&)> reply;
        {
          std::lock_guard lock(mu_);
          auto it = routes_.find(request.target);
          if (it == routes_.end()) return Reply::json(404, R"({"code":"NotFound"})");
          reply = it->second;
        }
        return reply(request);
      });
};

}  // namespace quillmere::qwen_api
