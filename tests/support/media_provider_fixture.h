// The frame of the media call tests: a fresh data directory whose media hosts setting points
// the provider at a loopback server answering as the test says, the provider's key in its
// environment variable, and an agent with its media folders; with the request bodies and the
// call results as JSON for comparing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/codec.h"
#include "http_client/public_address.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

class MediaProviderTest : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  // `provider_id` as the hosts setting names it, `key_env` its key's variable.
  MediaProviderTest(std::string provider_id, std::string key_env)
      : provider_id_(std::move(provider_id)), key_(key_env, std::string(kKey)) {
    write_hosts(Json{{provider_id_, server_.base_url()}});
    std::filesystem::create_directories(agent_dir() / "Pictures");
    std::filesystem::create_directories(agent_dir() / "Audio");
    // The generated files are fetched from this same loopback server.
    http_client::allow_loopback_for_tests(true);
  }
  ~MediaProviderTest() override { http_client::allow_loopback_for_tests(false); }

  static constexpr std::string_view kKey = "sk-test-media-0123456789";

  void write_hosts(const Json& hosts) {
    std::filesystem::create_directories(data_.data() / "user" / "settings");
    write_file(data_.data() / "user" / "settings" / "media_hosts.json", hosts.dump());
  }
  std::filesystem::path agent_dir() const { return data_.data() / "agents" / "nova"; }
  std::filesystem::path file(const std::string& name, const std::string& bytes) const {
    const auto path = data_.root() / name;
    write_file(path, bytes);
    return path;
  }

  // The next answers of the server, by request (the default answers 404).
  void answer(std::function<Reply(const RecordedRequest&)> handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  void answer_json(int status, const Json& body) {
    answer([status, text = body.dump()](const RecordedRequest&) { return Reply::json(status, text); });
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The JSON body of the server's `i`-th request.
  Json sent_json(std::size_t i = 0) const { return Json::parse(requests().at(i).body); }
  // A call's result as the command glue serialises it.
  template <class R>
  static Json as_json(const R& result) { return Json::parse(codec::write_compact(result)); }
  std::string base_url() const { return server_.base_url(); }

  TempDataDir data_;

 private:
  std::string provider_id_;
  std::mutex mu_;
  std::function<Reply(const RecordedRequest&)> handler_;
  LoopbackHttpServer server_{[this](const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    if (!handler_) return Reply::json(404, R"({"error":"not found"})");
    return handler_(r);
  }};
  ScopedEnv key_;
};

}  // namespace quillmere::testing
