/*
 * Says which runtime archive applies and whether an installed directory matches it. Pins start
 * from the values built in here, and a JSON file can replace them in the shared PinTable. Lookups
 * return copies, so overrides have to be loaded before a caller fetches its pin. The active pin
 * follows from the GPU state and, in one variant, from stored compute preferences; its kind, tag
 * and variant give the install directory, whose manifest and binary are then compared with the
 * pin.
 */
#include "local_runtime/pins.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "local_runtime/file_hash.h"
#include "model_catalog/compute_ops.h"
#include "utils/data_dir.h"

namespace quillmere::local_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLlamaTag = "b12110";
constexpr std::string_view kLlamaVersion = "0.9.0-dev (build 12110)";

// These names become parts of install paths. Separators and dot names could lead out of the
// intended directory, and a NUL would end the path early in system calls.
bool one_segment(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// Upper-case digits are refused because digests are compared as plain text further down.
bool lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  bool nonzero = false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    nonzero |= c != '0';
  }
  return nonzero;
}

}  // namespace

RuntimePin builtin_pin(PinId id) {
  switch (id) {
    case PinId::kLlamaServerCpu:
      return {"llama-server", std::string(kLlamaTag), "cpu", "llama-b12110-bin-ubuntu-x64.tar.gz",
              "https://github.com/ggml-org/llama.cpp/releases/download/b12110/llama-b12110-bin-ubuntu-x64.tar.gz",
              "", 0, "llama-server", std::string(kLlamaVersion)};
    case PinId::kLlamaServerCuda12:
      return {"llama-server", std::string(kLlamaTag), "cuda12", "llama-server-b12110-linux-amd64-cuda12.tar.gz",
              "https://huggingface.co/Quillmere/runtime-releases/resolve/main/llama-server/b12110/"
              "llama-server-b12110-linux-amd64-cuda12.tar.gz",
              "", 0, "llama-server", std::string(kLlamaVersion)};
    case PinId::kSdServer:
      return {"sd-server", "5dcfa79", "cpu", "sd-server-5dcfa79-linux-amd64-cpu.tar.gz",
              "https://huggingface.co/Quillmere/runtime-releases/resolve/main/sd-server/5dcfa79/"
              "sd-server-5dcfa79-linux-amd64-cpu.tar.gz",
              "", 0, "sd-server", "master-1104-5dcfa79 (commit 5dcfa79)"};
  }
  return {};
}

RuntimePin PinTable::get(PinId id) const {
  std::lock_guard lock(mutex_);
  // The enumerator's value is the index, so replaced_ needs a slot for each PinId.
  const auto& r = replaced_[static_cast<int>(id)];
  return r ? *r : builtin_pin(id);
}

void PinTable::set(PinId id, RuntimePin pin) {
  std::lock_guard lock(mutex_);
  replaced_[static_cast<int>(id)] = std::move(pin);
}

void PinTable::reset(PinId id) {
  std::lock_guard lock(mutex_);
  replaced_[static_cast<int>(id)].reset();
}

PinTable& pin_table() {
  static PinTable table;
  return table;
}

Status load_pins_from(const fs::path& file, PinTable& table) {
  auto text = fsio::read_file(file);
  if (!text) return fail(fmt::format("runtime pins: cannot read {}", file.string()));
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return fail(fmt::format("runtime pins: {} is not a JSON object", file.string()));
  const std::pair<std::string_view, PinId> ids[] = {
      {"llama-server-cpu", PinId::kLlamaServerCpu}, {"llama-server-cuda12", PinId::kLlamaServerCuda12}, {"sd-server", PinId::kSdServer}};
  // Changes gather here and reach the table only after the whole file has passed, so an error in a
  // later entry leaves the table as it was.
  std::vector<std::pair<PinId, RuntimePin>> next;
  for (const auto& [key, value] : j.items()) {
    const auto* id = std::find_if(std::begin(ids), std::end(ids), [&](const auto& p) { return p.first == key; });
    if (id == std::end(ids) || !value.is_object()) return fail(fmt::format("runtime pins: unknown runtime '{}'", key));
    // Starting from the pin in force lets an entry name just what changes. An entry with only
    // sha256 and size keeps the tag, asset and url, and one with a new tag must bring its own url,
    // as none is derived.
    RuntimePin pin = table.get(id->second);
    // The text members share one loop through pointers to members. Kind, variant and binary name
    // cannot be set from the file, and member names not handled here are ignored.
    for (auto [member, field] : {std::pair{"tag", &RuntimePin::tag}, {"version", &RuntimePin::version},
                                 {"asset", &RuntimePin::asset}, {"url", &RuntimePin::url}, {"sha256", &RuntimePin::sha256}}) {
      if (!value.contains(member)) continue;
      if (!value[member].is_string()) return fail(fmt::format("runtime pins: '{}.{}' has the wrong type", key, member));
      pin.*field = value[member].get<std::string>();
    }
    if (value.contains("size")) {
      // Negative numbers and fractions fail this test; 0 passes and is caught by check_pin.
      if (!value["size"].is_number_unsigned()) return fail(fmt::format("runtime pins: '{}.size' has the wrong type", key));
      pin.size = value["size"].get<std::uint64_t>();
    }
    next.emplace_back(id->second, std::move(pin));
  }
  for (auto& [id, pin] : next) table.set(id, std::move(pin));
  return {};
}

void load_pins_from_environment() {
  const char* file = std::getenv("QUILLMERE_RUNTIME_PINS");
  if (file == nullptr || *file == '\0') return;
  // A failed load has changed nothing, so the process goes on with the pins it had.
  if (auto loaded = load_pins_from(file); !loaded)
    spdlog::warn("[SPEC_615-A] the runtime pins of QUILLMERE_RUNTIME_PINS were not applied: {}", loaded.error());
  else
    spdlog::info("[SPEC_615-A] runtime pins applied from {}", file);
}

Status check_pin(const RuntimePin& pin) {
  std::string what;
  if (!lower_hex_digest(pin.sha256)) what = "no SHA-256 digest";
  else if (pin.size == 0) what = "no archive size";
  else if (!pin.url.starts_with("https://") && !pin.url.starts_with("http://")) what = "no download address";
  else if (!one_segment(pin.kind) || !one_segment(pin.tag) || !one_segment(pin.variant) || !one_segment(pin.asset) ||
           !one_segment(pin.binary_name))
    what = "a name that is not one path segment";
  if (what.empty()) return {};
  return fail(fmt::format("local_runtime: the {} runtime pin {} ({}) is not set: {} (no runtime is installed without "
                          "a pinned digest and size)",
                          pin.kind, pin.tag, pin.variant, what));
}

fs::path runtime_dir_in(const layout::DataDir& data_dir, const RuntimePin& pin) {
  // The CPU build takes the bare tag and others append their variant, so builds of one tag sit
  // side by side: b12110 and b12110-cuda12.
  std::string leaf = pin.variant == "cpu" ? pin.tag : pin.tag + "-" + pin.variant;
  return data_dir / "runtimes" / pin.kind / leaf;
}

std::optional<fs::path> runtime_dir() {
  auto data = layout::DataDir::find();
  if (!data) return std::nullopt;
  return runtime_dir_in(*data, active_pin());
}

std::optional<fs::path> runtime_dir_in_for_sd() {
  auto data = layout::DataDir::find();
  if (!data) return std::nullopt;
  return runtime_dir_in(*data, pin_table().get(PinId::kSdServer));
}

std::string RuntimeManifest::to_text() const {
  // ordered_json writes the members in the order set below; plain json would sort them by key.
  nlohmann::ordered_json j;
  j["kind"] = kind;
  j["tag"] = tag;
  j["archive_sha256"] = archive_sha256;
  j["archive_size"] = archive_size;
  j["binary_sha256"] = binary_sha256;
  j["provisioned_at"] = provisioned_at;
  return j.dump(2);
}

std::optional<RuntimeManifest> RuntimeManifest::parse(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // The pointer leads into j, so the strings are copied into the result before j goes away.
  auto text_of = [&](const char* key) -> const std::string* {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto number_of = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  auto kind = text_of("kind");
  auto tag = text_of("tag");
  auto archive_sha256 = text_of("archive_sha256");
  auto archive_size = number_of("archive_size");
  auto binary_sha256 = text_of("binary_sha256");
  auto provisioned_at = number_of("provisioned_at");
  // One missing or mistyped member voids the manifest, so callers never see a partly filled one.
  if (!kind || !tag || !archive_sha256 || !archive_size || !binary_sha256 || !provisioned_at) return std::nullopt;
  return RuntimeManifest{*kind, *tag, *archive_sha256, *archive_size, *binary_sha256, *provisioned_at};
}

std::optional<fs::path> runtime_is_current_in(const fs::path& dir, const RuntimePin& pin) {
  if (!check_pin(pin)) return std::nullopt;
  std::error_code ec;
  auto manifest_path = dir / kRuntimeManifestName;
  if (!fs::is_regular_file(manifest_path, ec)) return std::nullopt;
  auto text = fsio::read_file(manifest_path);
  if (!text) return std::nullopt;
  auto m = RuntimeManifest::parse(*text);
  // Once the pin names another archive, the installed copy stops being current.
  if (!m || m->kind != pin.kind || m->tag != pin.tag || m->archive_sha256 != pin.sha256 || m->archive_size != pin.size)
    return std::nullopt;
  auto binary = dir / pin.binary_name;
  // Hashing the whole binary comes last, after the cheap checks. Its expected digest comes from
  // the manifest because the pin describes the archive, not the file unpacked from it. A read
  // error and an absent digest both count as not current.
  auto digest = hash_file(binary);
  if (!digest || !*digest || **digest != m->binary_sha256) return std::nullopt;
  return binary;
}

RuntimePin active_pin(gpu::GpuState& gpu) {
  return pin_table().get(gpu.active_variant() == gpu::kCuda ? PinId::kLlamaServerCuda12 : PinId::kLlamaServerCpu);
}

RuntimePin active_pin_with_preference(const layout::DataDir& data_dir, gpu::GpuState& gpu) {
  // Presence alone counts here, even with an empty value: stored preferences are then skipped.
  if (std::getenv("QUILLMERE_GPU_VARIANT")) return active_pin(gpu);
  auto preference = model_catalog::load_compute_preference(data_dir);
  // A benchmark verdict applies only while no global preference is set, and it picks the pin
  // without probing the GPU.
  if (!preference.global && preference.auto_bench) {
    const auto& v = *preference.auto_bench;
    spdlog::info("[625F] the auto-bench verdict governs: {} (cpu {:.0f} tok/s, gpu {:.0f} tok/s)", v.picked, v.cpu_tps,
                 v.gpu_tps.value_or(0.0));
    return pin_table().get(v.picked == "cuda" ? PinId::kLlamaServerCuda12 : PinId::kLlamaServerCpu);
  }
  // With no global preference the choice stays empty, leaving resolve_variant_with_preference only
  // the probe to go by.
  std::optional<std::string_view> choice;
  if (preference.global) choice = model_catalog::as_str(*preference.global);
  auto variant = gpu::resolve_variant_with_preference(gpu.probe(), choice);
  return pin_table().get(variant == gpu::kCuda ? PinId::kLlamaServerCuda12 : PinId::kLlamaServerCpu);
}

}  // namespace quillmere::local_runtime
