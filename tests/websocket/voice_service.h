// The remote voice service's sockets stood in by a loopback server: a fresh data directory whose
// hosts setting sends the service's address to that server, and a key in the environment. The
// voice sockets' test fixtures derive from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "accepted.h"
#include "support/temp_dir.h"

namespace quillmere::websocket::testing {

class VoiceServiceStandIn {
 protected:
  VoiceServiceStandIn() {
    std::filesystem::create_directories(data_.data() / "user" / "settings");
    point_at(service_.port());
  }

  // Sends the service's address to a loopback port: another server's, or a closed one to see the
  // connect refused.
  void point_at(std::uint16_t port) {
    quillmere::testing::write_file(data_.data() / "user" / "settings" / "media_hosts.json",
                                   nlohmann::json{{"elevenlabs", "http://127.0.0.1:" + std::to_string(port)}}.dump());
  }

  quillmere::testing::TempDataDir data_;
  quillmere::testing::ScopedEnv key_{"ELEVENLABS_API_KEY", std::string("el-key")};
  AcceptingServer service_;
};

}  // namespace quillmere::websocket::testing
