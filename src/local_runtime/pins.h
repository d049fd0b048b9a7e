// The pinned server runtimes: which archive build of llama-server (cpu or cuda12) and of the image
// server sd-server the program installs, where each is installed, the runtime manifest that marks
// a finished installation, and the choice between the two llama-server variants.
//
// A pin is data: its tag, asset, address, digest and size are held in one process-wide table
// whose values tests (and builds that ship their own archives) replace. The built-in pins carry
// no digest and no size, since those belong to upstream builds that cannot be checked here: such
// a pin fails check_pin in words, so nothing is ever downloaded, unpacked or run unverified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"
#include "local_runtime/gpu/gpu.h"

namespace quillmere::local_runtime {

struct RuntimePin {
  std::string kind;         // "llama-server" or "sd-server": the folder under runtimes/ and the event id
  std::string tag;          // the upstream build tag
  std::string variant;      // "cpu" or "cuda12"
  std::string asset;        // the archive's file name
  std::string url;          // the archive's download address
  std::string sha256;       // the archive's digest, 64 lower-case hexadecimal characters
  std::uint64_t size = 0;   // the archive's length in bytes
  std::string binary_name;  // the server program at the top of the installed folder
  std::string version;      // the upstream version text (reported, never used to install)
};

enum class PinId { kLlamaServerCpu, kLlamaServerCuda12, kSdServer };

// The pins as built, before any replacement.
RuntimePin builtin_pin(PinId id);

// The process's pins. Thread-safe; each call copies.
class PinTable {
 public:
  RuntimePin get(PinId id) const;
  void set(PinId id, RuntimePin pin);
  void reset(PinId id);  // back to the built-in value

 private:
  mutable std::mutex mutex_;
  std::optional<RuntimePin> replaced_[3];
};
PinTable& pin_table();

// Replaces pins from a JSON file: an object keyed "llama-server-cpu", "llama-server-cuda12" or
// "sd-server", each an object of the text members tag, version, asset, url, sha256 and the number
// size; members left out keep their current values. Nothing is replaced unless the whole file
// reads. Errors: "runtime pins: cannot read {path}", "runtime pins: {path} is not a JSON object",
// "runtime pins: unknown runtime '{key}'", "runtime pins: '{key}.{member}' has the wrong type".
Status load_pins_from(const std::filesystem::path& file, PinTable& table = pin_table());

// Builds that ship their own archives, and the tests of the whole program, name such a file in
// QUILLMERE_RUNTIME_PINS; unset, nothing changes. A file that does not read is logged and
// ignored: the built-in pins then refuse in words as ever.
void load_pins_from_environment();

// Success for a pin that can be installed: a 64-digit lower-case digest that is not all zeros, a
// size, an http(s) address, and names that are each one path segment. Otherwise
// "local_runtime: the {kind} runtime pin {tag} ({variant}) is not set: {what} (no runtime is
// installed without a pinned digest and size)".
Status check_pin(const RuntimePin& pin);

// <data>/runtimes/<kind>/<tag> for the cpu variant, .../<tag>-<variant> otherwise.
std::filesystem::path runtime_dir_in(const layout::DataDir& data_dir, const RuntimePin& pin);
std::optional<std::filesystem::path> runtime_dir();         // of active_pin(), in the data directory
std::optional<std::filesystem::path> runtime_dir_in_for_sd();  // of the sd-server pin

// The runtime manifest, runtime-manifest.json, written last by provisioning.
struct RuntimeManifest {
  std::string kind;
  std::string tag;
  std::string archive_sha256;
  std::uint64_t archive_size = 0;
  std::string binary_sha256;
  std::uint64_t provisioned_at = 0;  // seconds since the epoch

  // Pretty-printed, two-space indent, keys in this order, no trailing newline.
  std::string to_text() const;
  // All six keys required with their types; unknown keys ignored.
  static std::optional<RuntimeManifest> parse(std::string_view text);
};
inline constexpr std::string_view kRuntimeManifestName = "runtime-manifest.json";

// <dir>/<binary_name> when the installation in `dir` is current for `pin`: the manifest matches
// the pin exactly (kind, tag, digest, size) and the server program hashes to the manifest's
// digest. Any failure, and any pin that fails check_pin, is "not current".
std::optional<std::filesystem::path> runtime_is_current_in(const std::filesystem::path& dir, const RuntimePin& pin);

// The cuda12 llama-server pin when the active variant is "cuda", else the cpu one.
RuntimePin active_pin(gpu::GpuState& gpu = gpu::process_gpu());

// The llama-server pin chosen by, in order: QUILLMERE_GPU_VARIANT when set at all; the user's
// global compute choice against the GPU probe; the automatic benchmark's verdict; the GPU probe.
RuntimePin active_pin_with_preference(const layout::DataDir& data_dir, gpu::GpuState& gpu = gpu::process_gpu());

}  // namespace quillmere::local_runtime
