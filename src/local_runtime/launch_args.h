// How a local chat or vision model is served by llama-server: which GGUF files of its folder hold
// the weights and the projector, the argument list of the child, and the one-line posture logged
// once a server is ready.
//
// Every server has one slot, listens on the loopback interface only and serves no web page; no
// GPU-layer, batch or alias argument is passed, those stay at the server's own defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::local_runtime {

struct ModelServerSpec {
  std::string model_id;
  std::filesystem::path weights;
  std::optional<std::filesystem::path> mmproj;
  std::uint64_t ctx_size = 8192;  // at least 1
  unsigned threads = 4;
};

// The largest .gguf file at the top of `folder` (names compared in lower case) as the weights,
// and the largest whose name starts with "mmproj" as the projector; of equal sizes the first
// listed stays. None without a weights file (projectors do not count) or an unreadable folder.
std::optional<std::pair<std::filesystem::path, std::optional<std::filesystem::path>>> find_chat_ggufs_in(
    const std::filesystem::path& folder);

// -m <weights> --host 127.0.0.1 --port <port> --ctx-size <n> --parallel 1 --threads <n>
// --no-webui [--mmproj <projector>]
std::vector<std::string> server_args(const ModelServerSpec& launch, std::uint16_t port);

// The first log line naming offloaded layers and the first naming a KV buffer size, each trimmed
// and cut to 120 bytes (never inside a character).
struct OffloadReport {
  std::optional<std::string> offload;
  std::optional<std::string> kv_buffer;
};
OffloadReport parse_offload_report(std::string_view log);

struct SpawnPosture {
  std::string_view model_id;
  std::uint16_t port = 0;
  long pid = 0;
  std::string_view variant;  // the active pin's: "cpu", "cuda12"
  std::optional<std::uint64_t> free_vram_bytes;
  std::optional<std::uint64_t> weights_bytes;
  std::uint64_t served_ctx = 0;
  std::string_view basis;  // "native", "user" or "fitted"
  std::optional<std::uint64_t> est_kv_bytes;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> compute_cap;
  OffloadReport report;
};
// "llama-server ready for {id} (port {}, pid {}) - variant {}, free_vram {} MB, weights {} MB,
// served_ctx {} (basis: {}), est_kv {} MB, cc {}.{}" with the CUDA overflow and the report's lines.
std::string format_spawn_posture(const SpawnPosture& p);

}  // namespace quillmere::local_runtime
