// The frame of the remote voice providers' tests: the media services' stand-ins (a loopback API
// server named as the Venice and fal hosts, a TLS file host, the vault open, the fal and Venice
// keys) with the TensorX host and key added, and the agent "ada" with its Audio folder and voice
// pool.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fal_api/media_fixture.h"
#include "media_calls/api_call.h"
#include "voice_provider/fal_provider.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider::testing {

namespace fs = std::filesystem;
using media_testing::RecordedRequest;
using media_testing::Reply;

inline constexpr const char* kTensorXKey = "tensorx-secret-key";

// A WAV header and a few samples: audio by its bytes.
inline std::string wav_bytes(std::string_view tag = "a") {
  std::string b("RIFF\x24\0\0\0WAVEfmt ", 16);
  b += std::string(20, '\0');
  b += tag;
  return b;
}

inline Reply audio_reply(std::string bytes, std::string type) {
  Reply r;
  if (!type.empty()) r.headers.emplace_back("Content-Type", std::move(type));
  r.pieces.push_back({std::chrono::milliseconds(0), std::move(bytes)});
  return r;
}

class RemoteVoiceTest : public ::testing::Test {
 protected:
  RemoteVoiceTest() {
    const fs::path hosts = media_calls::media_hosts_file(s_.dir.located());
    fs::create_directories(hosts.parent_path());
    quillmere::testing::write_file(hosts, nlohmann::json{{"tensorx", s_.api_server.base_url()}}.dump());
    fs::create_directories(agent_dir() / "Audio");
    fs::create_directories(pool_dir());
  }

  fs::path agent_dir() const { return s_.dir.data() / "agents" / "ada"; }
  fs::path pool_dir() const { return agent_dir() / "References" / "Voice" / "Clean"; }
  fs::path voice_cache() const { return s_.dir.data() / "cache" / "voice_tts"; }
  std::vector<RecordedRequest> requests() const { return s_.api_server.requests(); }
  nlohmann::json sent_json(std::size_t i) const { return nlohmann::json::parse(requests().at(i).body); }
  std::string file_url(const std::string& path) const { return s_.files_server.base_url() + path; }

  // The fal provider with no wait between polls and the file host's certificate trusted.
  FalVoiceProvider fal(int max_polls = 60) const {
    return FalVoiceProvider{.pacing = {.poll_interval = std::chrono::milliseconds(1), .max_polls = max_polls},
                            .remote = s_.call.remote};
  }

  static VoiceTtsArgs args(std::string provider, std::optional<std::string> model = {}, std::optional<std::string> voice = {}) {
    VoiceTtsArgs a;
    a.provider_id = std::move(provider);
    a.model_id = std::move(model);
    a.voice = std::move(voice);
    a.text = "Hello there";
    return a;
  }

  media_testing::MediaServices s_;
  quillmere::testing::ScopedEnv tensorx_key_{"TENSORX_API_KEY", kTensorXKey};
};

}  // namespace quillmere::voice_provider::testing
