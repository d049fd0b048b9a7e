// The local image server's tests: the image runtime's pin pointed at an archive of the tests'
// own stand-in server (sd_standin.py, which speaks the server's HTTP interface), served from a
// loopback address, so every start provisions and runs it as it would the real program; and
// image models written into the store with the stand-in's behaviour in their "model" file.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/digest.h"
#include "local_runtime/pins.h"
#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/sd_server.h"
#include "local_runtime/tar_gz.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

inline std::filesystem::path sd_standin_source() {
  return std::filesystem::path(QM_LOCAL_RUNTIME_TEST_SOURCES) / "sd_standin.py";
}

class SdServerFixture : public ::testing::Test {
 protected:
  SdServerFixture()
      : archive_(TarGz().file("sd-test/sd-server", read_file(sd_standin_source()), 0755).bytes()),
        host_([this](const RecordedRequest& r) { return Reply::file(r, archive_); }),
        pin_(pinned()),
        scoped_(local_runtime::PinId::kSdServer, pin_),
        servers_([this](std::string_view id, std::string_view state, std::optional<std::uint8_t>,
                        std::optional<std::uint16_t> port) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::string(id) + " " + std::string(state) + (port ? " port" : ""));
        }) {}
  ~SdServerFixture() override { servers_.kill_all_at_exit(); }

  // models/<lane>/<id> with a manifest of `type` and a "model" slot whose file holds `behaviour`.
  std::filesystem::path image_model(const std::string& id, const nlohmann::json& behaviour = nlohmann::json::object(),
                                    const std::string& type = "t2i", const std::string& lane = "user") {
    auto dir = home_.data() / "models" / lane / id;
    std::filesystem::create_directories(dir);
    write_file(dir / "weights.gguf", behaviour.dump());
    nlohmann::json manifest = {{"id", id}, {"model_type", type}, {"params", {{"sd_slots", {{"model", "weights.gguf"}}}}}};
    write_file(dir / "store-manifest.json", manifest.dump());
    return dir;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  TempDataDir home_;
  std::string archive_;
  LoopbackHttpServer host_;
  local_runtime::RuntimePin pin_;
  ScopedPin scoped_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  local_runtime::ImageServers servers_;

 private:
  local_runtime::RuntimePin pinned() const {
    auto pin = local_runtime::builtin_pin(local_runtime::PinId::kSdServer);
    pin.sha256 = sha_hex(archive_);
    pin.size = archive_.size();
    pin.url = host_.base_url() + "/" + pin.asset;
    return pin;
  }
};

}  // namespace quillmere::testing
