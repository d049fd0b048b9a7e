// The local runtime provisioned, from a pin of the test's own, with the stand-in recognition
// server (asr_standin.py, QM_ASR_STANDIN) as its model server, and speech-recognition models for it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_runtime/runtime_fixtures.h"
#include "local_runtime/tar_gz.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// The local runtime provisioned from a pin of the test's own whose archive holds the stand-in
// recognition server as its model server.
class StandInRuntime {
 public:
  StandInRuntime()
      : archive_(TarGz()
                     .file("llama-test/llama-server", read_file(QM_ASR_STANDIN), 0755)
                     .bytes()),
        host_([this](const RecordedRequest& r) { return Reply::file(r, archive_); }),
        pin_(local_runtime::PinId::kLlamaServerCpu, pin_for(archive_, host_.base_url())) {}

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

// <data>/models/user/<id> with stand-in weights and a manifest of `type`.
inline std::filesystem::path install_asr_model(const std::filesystem::path& data, const std::string& id,
                                               const std::string& type = "asr") {
  const std::filesystem::path dir = data / "models" / "user" / id;
  std::filesystem::create_directories(dir);
  write_file(dir / "weights.gguf", "GGUF stand-in weights");
  write_file(dir / "store-manifest.json",
             nlohmann::json({{"id", id}, {"version", 1}, {"model_type", type}, {"params", nlohmann::json::object()}}).dump());
  return dir;
}

// The uploads the stand-in recorded for the model, in order.
inline std::vector<nlohmann::json> uploads(const std::filesystem::path& model_dir) {
  std::vector<nlohmann::json> out;
  std::ifstream in(model_dir / "asr-requests.jsonl");
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace quillmere::testing
