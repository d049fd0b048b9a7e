/*
 * Picks the weights and projector out of a model folder, turns a launch description into
 * llama-server arguments, and condenses the server's log and memory figures into one line of text.
 * The functions keep no state between calls. The chosen paths reach the argument list through
 * ModelServerSpec, and the log lines picked by the parser reach the status line through the
 * OffloadReport inside SpawnPosture.
 */
#include "local_runtime/launch_args.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace quillmere::local_runtime {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a signed
  // char gives to bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The first `max` bytes, shortened to end on a character boundary.
std::string cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  // s[end] is the first byte to be dropped. While it is a UTF-8 continuation byte, the loop steps
  // back to the byte that starts the character, so the whole character goes. With max 120 and a
  // two-byte character at 119 and 120, end becomes 119.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

std::string mb(std::uint64_t bytes) { return std::to_string(bytes / 1048576); }

}  // namespace

std::optional<std::pair<fs::path, std::optional<fs::path>>> find_chat_ggufs_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::pair<fs::path, std::uint64_t>> weights, projector;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error in mid-listing ends the scan, and the files seen so far still compete.
    if (ec) break;
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->path(), entry_ec)) continue;  // a link counts by its target
    const std::string name = lower(it->path().filename().string());
    if (!name.ends_with(".gguf")) continue;
    std::uint64_t size = fs::file_size(it->path(), entry_ec);
    // A file whose size cannot be read stays a candidate at size 0, so it wins only while nothing
    // larger turns up.
    if (entry_ec) size = 0;
    auto& best = name.starts_with("mmproj") ? projector : weights;
    if (!best || size > best->second) best = std::pair{it->path(), size};
  }
  if (!weights) return std::nullopt;
  std::optional<fs::path> mmproj;
  if (projector) mmproj = projector->first;
  return std::pair{weights->first, mmproj};
}

std::vector<std::string> server_args(const ModelServerSpec& launch, std::uint16_t port) {
  std::vector<std::string> args = {"-m",         launch.weights.string(),
                                   "--host",     "127.0.0.1",
                                   "--port",     std::to_string(port),
                                   "--ctx-size", std::to_string(launch.ctx_size),
                                   "--parallel", "1",
                                   "--threads",  std::to_string(launch.threads),
                                   "--no-webui"};
  if (launch.mmproj) {
    args.push_back("--mmproj");
    args.push_back(launch.mmproj->string());
  }
  return args;
}

OffloadReport parse_offload_report(std::string_view log) {
  OffloadReport report;
  while (!log.empty() && !(report.offload && report.kv_buffer)) {
    auto nl = log.find('\n');
    // Without a newline nl is npos and substr takes the rest, so an unterminated last line is
    // examined too.
    auto line = trim(log.substr(0, nl));
    log = nl == std::string_view::npos ? std::string_view() : log.substr(nl + 1);
    if (!report.offload && line.find("offloaded") != std::string_view::npos && line.find("layer") != std::string_view::npos)
      report.offload = cut(line, 120);
    if (!report.kv_buffer && line.find("KV buffer size") != std::string_view::npos) report.kv_buffer = cut(line, 120);
  }
  return report;
}

std::string format_spawn_posture(const SpawnPosture& p) {
  std::string out = fmt::format("llama-server ready for {} (port {}, pid {}) - variant {}, ", p.model_id, p.port, p.pid, p.variant);
  out += p.free_vram_bytes ? "free_vram " + mb(*p.free_vram_bytes) + " MB, " : "free_vram unknown, ";
  out += p.weights_bytes ? "weights " + mb(*p.weights_bytes) + " MB, " : "weights unknown, ";
  out += fmt::format("served_ctx {} (basis: {}), ", p.served_ctx, p.basis);
  out += p.est_kv_bytes ? "est_kv " + mb(*p.est_kv_bytes) + " MB, " : "est_kv unknown, ";
  out += p.compute_cap ? fmt::format("cc {}.{}", p.compute_cap->first, p.compute_cap->second) : "cc unknown";
  if (p.variant.starts_with("cuda") && p.free_vram_bytes && p.weights_bytes && p.est_kv_bytes) {
    std::uint64_t need;
    // A wrapped sum would look small and hide the shortfall, so it is held at the maximum. In the
    // usual case, weights of 6144 MB and a KV estimate of 3072 MB against 8192 MB free give an
    // overflow of 1024 MB.
    if (__builtin_add_overflow(*p.weights_bytes, *p.est_kv_bytes, &need)) need = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t overflow = need > *p.free_vram_bytes ? need - *p.free_vram_bytes : 0;
    if (overflow > 0) out += "; kv_partial_offload: kv ~" + mb(overflow) + " MB beyond free VRAM rides sysmem";
  }
  if (p.report.offload) out += "; offload: " + *p.report.offload;
  if (p.report.kv_buffer) out += "; kv_buffer: " + *p.report.kv_buffer;
  return out;
}

}  // namespace quillmere::local_runtime
