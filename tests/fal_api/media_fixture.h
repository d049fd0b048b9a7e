// The stand-ins the media services' tests share: a temporary data directory with the vault open
// and the providers' keys stored, a loopback API server (plain HTTP, named as the media hosts in
// the data directory's settings) and a loopback file host over TLS (results, source images and
// storage uploads), each answering by path like the real services.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/test_vault.h"
#include "http_client/public_address.h"
#include "media_source/media_access.h"
#include "media_source/media_hosts.h"
#include "providers/api_keys.h"
#include "support/loopback_http.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"

namespace quillmere::media_testing {

using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// Answers by path (the target without its query); anything else is a 404.
class Routes {
 public:
  using Answer = std::function<Reply(const RecordedRequest&)>;
  void on(std::string path, Answer answer) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(answer);
  }
  void on(std::string path, int status, std::string body) {
    on(std::move(path), [status, body](const RecordedRequest&) { return Reply::json(status, body); });
  }
  Reply answer(const RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    Answer found;
    {
      std::lock_guard lock(mutex_);
      auto it = routes_.find(path);
      if (it != routes_.end()) found = it->second;
    }
    return found ? found(r) : Reply::json(404, R"({"detail":"not found"})");
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Answer> routes_;
};

inline Reply picture_reply(const std::string& bytes, const std::string& type = "image/png") {
  Reply r;
  r.headers.emplace_back("Content-Type", type);
  r.pieces.push_back({std::chrono::milliseconds(0), bytes});
  return r;
}

// The tests' servers listen on loopback, which a fetch of outside media otherwise refuses.
struct LoopbackCountsAsPublic {
  LoopbackCountsAsPublic() { http_client::allow_loopback_for_tests(true); }
  ~LoopbackCountsAsPublic() { http_client::allow_loopback_for_tests(false); }
};

class MediaServices {
 public:
  MediaServices() {
    EXPECT_TRUE(providers::set_provider_api_key_in_store("fal-ai", kFalKey));
    std::filesystem::create_directories(media_source::media_hosts_file(dir.located()).parent_path());
    quillmere::testing::write_file(media_source::media_hosts_file(dir.located()),
                                   nlohmann::json{{"fal_queue", api_server.base_url()},
                                                  {"fal_storage", api_server.base_url() + "/storage-api"},
                                                  {"venice", api_server.base_url() + "/api/v1"}}
                                       .dump());
    call.remote.ca_file = files_server.certificate_file().string();
  }

  static constexpr const char* kFalKey = "fal-secret-key";
  static constexpr const char* kVeniceKey = "venice-secret-key";

  std::filesystem::path agent_media(const std::string& rest) const {
    return std::filesystem::canonical(dir.data()) / "agents" / "ada" / "Pictures" / rest;
  }
  // The fal queue of the model at `submit` (its path) takes a request as `id`, then answers its
  // status polls with `statuses` in turn, the last one again once they run out (an empty one is
  // an answer without a status).
  void queue_statuses(const std::string& submit, const std::string& id, std::vector<std::string> statuses) {
    api.on(submit, 200, nlohmann::json{{"request_id", id}, {"status", "IN_QUEUE"}}.dump());
    auto left = std::make_shared<std::vector<std::string>>(std::move(statuses));
    auto mutex = std::make_shared<std::mutex>();
    api.on(submit + "/requests/" + id + "/status", [left, mutex](const RecordedRequest&) {
      std::lock_guard lock(*mutex);
      std::string s = left->size() > 1 ? left->front() : left->back();
      if (left->size() > 1) left->erase(left->begin());
      return Reply::json(200, s.empty() ? "{}" : nlohmann::json{{"status", s}}.dump());
    });
  }
  // The targets the API server was asked for, in order.
  std::vector<std::string> api_targets() const {
    std::vector<std::string> out;
    for (const auto& r : api_server.requests()) out.push_back(r.target);
    return out;
  }

  LoopbackCountsAsPublic loopback;
  quillmere::testing::TempDataDir dir;
  agents::testing::TestVault vault{7};
  quillmere::testing::ScopedEnv venice_key{"VENICE_API_KEY", kVeniceKey};
  Routes api;
  Routes files;
  LoopbackHttpServer api_server{[this](const RecordedRequest& r) { return api.answer(r); }};
  LoopbackHttpServer files_server{[this](const RecordedRequest& r) { return files.answer(r); },
                                  LoopbackHttpServer::Tls::kSelfSigned};
  media_source::MediaCall call;
};

}  // namespace quillmere::media_testing
