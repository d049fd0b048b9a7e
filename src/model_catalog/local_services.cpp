/*
 * Answers questions about local models and the machine's GPU. One process-wide slot holds
 * callbacks supplied by other subsystems; set_local_services replaces the whole struct, and
 * suggested_by_id and served_ctx_for take a copy before calling into it, so an unset callback is
 * an ordinary case with its own answer. Manifests are read from disk on each call, while the GPU
 * is asked once and the answer, even a failed one, is kept. GPU data runs from probe through
 * parse_gpu_line to a GpuInfo, which resolve_variant turns into a variant name.
 */
#include "model_catalog/local_services.h"

#include <cstdio>

#include <fmt/format.h>

#include "codec/text_reader.h"
#include "fsio/file_io.h"
#include "utils/locked_value.h"
#include "utils/path_parts.h"
#include "utils/text.h"

namespace quillmere::model_catalog {

namespace {

// Context size for a chat model whose manifest names neither a served size nor a ceiling.
constexpr std::uint64_t kDefaultServedContext = 4096;

// Allocated once and never freed, so the slot stays usable for code that still runs during static
// destruction at exit.
utils::LockedValue<LocalServices>& slot() {
  static auto* s = new utils::LockedValue<LocalServices>();
  return *s;
}

// Takes digits only, after trimming: a sign, a dot or an empty text fails, and out is written only
// on success.
bool parse_u64(std::string_view text, std::uint64_t& out) {
  text = utils::trim_whitespace(text);
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, since unsigned overflow would wrap silently: v * 10 + digit fits
    // exactly when v is at most (UINT64_MAX - digit) / 10.
    if (v > (UINT64_MAX - (c - '0')) / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

void set_local_services(LocalServices services) { slot().set(std::move(services)); }

std::optional<SuggestedModel> suggested_by_id(std::string_view model_id) {
  LocalServices s = slot().get();
  if (!s.suggested_by_id) return std::nullopt;
  return s.suggested_by_id(model_id);
}

std::optional<std::uint64_t> plain_uint(const codec::Value* value) {
  if (value == nullptr || value->type() != codec::Value::Type::kUint) return std::nullopt;
  return value->as_uint();
}

std::optional<StoredManifest> read_store_manifest(const layout::DataDir& data_dir, std::string_view model_id) {
  // The id becomes a path component below, so anything but a plain name is refused before it can
  // lead out of the lane folder.
  if (!utils::is_plain_file_name(model_id)) return std::nullopt;
  for (const char* lane : {"user", "system"}) {
    const fs::path folder = data_dir / "models" / lane / std::string(model_id);
    auto text = fsio::read_file(folder / "store-manifest.json");
    if (!text) continue;
    auto value = codec::parse(*text);
    if (!value) continue;
    return StoredManifest{folder, std::move(*value)};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> served_ctx_for(const layout::DataDir& data_dir, std::string_view model_id) {
  auto stored = read_store_manifest(data_dir, model_id);
  if (!stored) return std::nullopt;
  const codec::Value* type = stored->manifest.find("model_type");
  if (type == nullptr || !type->is_string() || type->as_string() != "chat") return std::nullopt;
  const codec::Value* params = stored->manifest.find("params");
  auto positive = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto v = plain_uint(params ? params->find(key) : nullptr);
    if (v && *v > 0) return v;
    return std::nullopt;
  };
  // A configured size wins even over a smaller ceiling: runtime_ctx_size 8192 with context_window
  // 4096 gives 8192. Zero counts as unset, so runtime_ctx_size 0 with context_window 32768 goes on
  // with 32768 as the ceiling.
  if (auto configured = positive("runtime_ctx_size")) return configured;
  const std::optional<std::uint64_t> ceiling = positive("context_window");
  LocalServices s = slot().get();
  if (s.fit_context) return s.fit_context(stored->folder, ceiling);
  return ceiling.value_or(kDefaultServedContext);
}

GpuInfoWire GpuInfoWire::from(const GpuInfo& gpu) {
  return {gpu.present, gpu.name, gpu.vram_mb, fmt::format("{}.{}", gpu.cc_major, gpu.cc_minor)};
}

// Splits at the first two commas: "Some GPU, 12288, 8.6" gives 12288 MB, major 8 and minor 6. A
// third comma would land in the capability text and make its number parse fail.
GpuInfo parse_gpu_line(std::string_view line) {
  // name, total memory in MiB, compute capability "major.minor"
  const auto first = line.find(',');
  if (first == std::string_view::npos) return {};
  const auto second = line.find(',', first + 1);
  if (second == std::string_view::npos) return {};
  const std::string_view name = utils::trim_whitespace(line.substr(0, first));
  const std::string_view mem = line.substr(first + 1, second - first - 1);
  const std::string_view cap = utils::trim_whitespace(line.substr(second + 1));
  const auto dot = cap.find('.');
  std::uint64_t vram = 0, major = 0, minor = 0;
  // The bound of 255 must be tested before the narrowing casts below, where 256 would turn into 0.
  if (name.empty() || !parse_u64(mem, vram) || dot == std::string_view::npos || !parse_u64(cap.substr(0, dot), major) ||
      !parse_u64(cap.substr(dot + 1), minor) || major > 255 || minor > 255)
    return {};
  return {true, std::string(name), vram, static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
}

GpuInfo probe() {
  static const GpuInfo gpu = [] {
    // A fixed command line; no outside text reaches the shell.
    FILE* pipe = ::popen(
        "nvidia-smi --query-gpu=name,memory.total,compute_cap --format=csv,noheader,nounits 2>/dev/null", "r");
    if (pipe == nullptr) return GpuInfo{};
    std::string out;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = ::pclose(pipe);
    if (status != 0) return GpuInfo{};
    const auto eol = out.find('\n');
    return parse_gpu_line(std::string_view(out).substr(0, eol));
  }();
  return gpu;
}

std::string resolve_variant(const GpuInfo& gpu) {
  // Compute capability 5.0 or later: any minor number of major 5 and up.
  return gpu.present && gpu.vram_mb >= 2048 && gpu.cc_major >= 5 ? "cuda" : "cpu";
}

}  // namespace quillmere::model_catalog
