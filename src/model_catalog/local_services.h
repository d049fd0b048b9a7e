// What the catalogue needs of the local inference runtime and the model store: the context size
// a local model is served with, the machine's GPU, and the registry of suggested models. Those
// subsystems fill the parts they own through set_local_services; until then the registry knows
// no model, and a model whose manifest names no served size is served at its own ceiling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"

#include "layout/data_folders.h"

namespace quillmere::model_catalog {

namespace fs = std::filesystem;

struct SuggestedModel {
  std::string display_name;
  std::vector<std::string> capabilities;  // "tools", "thinking", "vision", ...
  std::string icon_preset;
  std::string model_type;  // "chat", "tts", "asr", "embedding", "vision", "image"
  double params_b = 0;     // parameter count in billions
};

struct LocalServices {
  // The suggested model of exactly this id.
  std::function<std::optional<SuggestedModel>(std::string_view model_id)> suggested_by_id;
  // The context size the runtime fits to the machine for a model folder without a configured
  // size; `ceiling` is the model's own largest context when its manifest gives one.
  std::function<std::uint64_t(const fs::path& model_dir, std::optional<std::uint64_t> ceiling)> fit_context;
};

void set_local_services(LocalServices services);

std::optional<SuggestedModel> suggested_by_id(std::string_view model_id);

// The parsed store-manifest.json of models/<lane>/<model_id>, first "user" then "system", with
// the folder it came from; none when neither reads and parses, or the id is no plain name.
struct StoredManifest {
  fs::path folder;
  codec::Value manifest;
};
std::optional<StoredManifest> read_store_manifest(const layout::DataDir& data_dir, std::string_view model_id);
// `value` as an unsigned integer written without fraction or exponent, or none.
std::optional<std::uint64_t> plain_uint(const codec::Value* value);

// The context size the local runtime serves a chat model with; none for other models or when no
// manifest is found.
std::optional<std::uint64_t> served_ctx_for(const layout::DataDir& data_dir, std::string_view model_id);

struct GpuInfo {
  bool present = false;
  std::string name;
  std::uint64_t vram_mb = 0;
  std::uint8_t cc_major = 0, cc_minor = 0;
};

struct GpuInfoWire {
  bool present = false;
  std::string name;
  std::uint64_t vram_mb = 0;
  std::string compute_cap;  // "8.6"; "0.0" without a GPU

  static GpuInfoWire from(const GpuInfo& gpu);
};

// The first NVIDIA GPU as its management tool lists it, asked once per process; the absent GPU
// when the tool is missing or says nothing usable.
GpuInfo probe();
// A GPU line of the management tool ("name, MiB, major.minor") as a GpuInfo; absent GPU if unusable.
GpuInfo parse_gpu_line(std::string_view line);
// "cuda" for a present GPU with at least 2048 MB and compute capability 5.0, else "cpu".
std::string resolve_variant(const GpuInfo& gpu);

}  // namespace quillmere::model_catalog

namespace quillmere::codec {

template <>
struct RecordTraits<model_catalog::GpuInfoWire> {
  using M = model_catalog::GpuInfoWire;
  static constexpr std::string_view name = "GpuInfoWire";
  static constexpr auto fields = std::tuple{
      field("present", &M::present),
      field("name", &M::name),
      field("vram_mb", &M::vram_mb),
      field("compute_cap", &M::compute_cap),
  };
};

}  // namespace quillmere::codec
