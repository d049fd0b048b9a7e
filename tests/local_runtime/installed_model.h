// A runtime and a model installed the way the program installs them, for tests that go through
// the real start-up: the real server program packed into an archive, offered by a loopback host
// and pinned by digest (so provisioning downloads, verifies and unpacks it), and the tiny model
// in a store folder with its manifest.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/digest.h"
#include "local_runtime/pins.h"
#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/tar_gz.h"
#include "local_runtime/tiny_model.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// While it lives, the cpu llama-server pin names an archive of the real server on a loopback host.
class InstalledRuntime {
 public:
  InstalledRuntime()
      : archive_(TarGz().file("llama-test/llama-server", read_file(kLlamaServer), 0755).bytes()),
        host_([this](const RecordedRequest& r) { return Reply::file(r, archive_); }),
        pin_(local_runtime::PinId::kLlamaServerCpu, pin_for(archive_, host_.base_url())) {}

  const LoopbackHttpServer& host() const { return host_; }

 private:
  static local_runtime::RuntimePin pin_for(const std::string& archive, const std::string& base) {
    local_runtime::RuntimePin pin = local_runtime::builtin_pin(local_runtime::PinId::kLlamaServerCpu);
    pin.sha256 = sha_hex(archive);
    pin.size = archive.size();
    pin.url = base + "/" + pin.asset;
    return pin;
  }
  std::string archive_;
  LoopbackHttpServer host_;
  ScopedPin pin_;
};

// <data>/models/<lane>/<id>/ holding the tiny model (or `weights`) and a manifest of `model_type` with `params`.
inline std::filesystem::path install_tiny_model(const std::filesystem::path& data, const std::string& id,
                                                const nlohmann::json& params = nlohmann::json::object(),
                                                const std::string& model_type = "chat",
                                                const std::string& lane = "user",
                                                const std::filesystem::path& weights = tiny_model()) {
  const auto dir = data / "models" / lane / id;
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(weights, dir / "tiny.gguf", std::filesystem::copy_options::overwrite_existing);
  const nlohmann::ordered_json manifest = {{"id", id},          {"version", 1},
                                           {"provisioned_at", 1}, {"model_type", model_type},
                                           {"total_bytes", std::filesystem::file_size(dir / "tiny.gguf")},
                                           {"params", params}};
  write_file(dir / "store-manifest.json", manifest.dump(2));
  return dir;
}

}  // namespace quillmere::testing
