// The twenty suggested local models: compiled-in, read-only rows with what each model is, how it
// runs, what it needs of the host and what it starts with, and the install description of each (its files
// on the model hub).
//
// The pinned digests and sizes of the install descriptions' files are not known to this build (they are
// filled from the published files); a file without its pins is never downloaded as verified (see
// download/verified_download.h), so until they are set an install of a suggested model fails in
// words. Each row's size_bytes is the sum of its model's pinned sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_store_core/kinds.h"

namespace quillmere::model_store::registry {

struct VoiceOptions {
  std::vector<std::string_view> voices;
  std::vector<std::string_view> languages;
  bool supports_cloning = false;
};

struct SuggestedModel {
  std::string_view id;
  std::string_view display_name;
  std::string_view repo;
  std::string_view file;
  std::string_view license;
  std::string_view icon_org;
  std::vector<std::string_view> capabilities;
  ModelType model_type = ModelType::Chat;
  EngineLane engine_lane = EngineLane::LlamaServer;
  Source source = Source::HuggingFace;
  std::uint32_t min_ram_gb = 0;
  std::uint32_t min_disk_gb = 0;
  std::optional<std::uint32_t> min_vram_gb;
  std::uint64_t size_bytes = 0;
  double params_b = 0;
  std::uint64_t kv_bytes_per_token = 0;
  std::uint32_t native_ctx_tokens = 0;  // 0: none
  std::optional<VoiceOptions> voice;
  std::vector<std::pair<std::string_view, std::string_view>> sd_slots;  // (role, file)

  std::optional<std::uint32_t> native_ctx() const;
  bool has_capability(std::string_view word) const;
};

// Every row, in registry order.
std::span<const SuggestedModel> suggested_models();

// Exact, case-sensitive id match.
const SuggestedModel* suggested_by_id(std::string_view id);

// The install description of a suggested model, its download bases under `hub_base` (the hub's base
// address, no trailing '/': "<hub_base>/<repo>/resolve/main/"). None for another id.
std::optional<FetchedModelSpec> user_installable_spec(std::string_view id, std::string_view hub_base);

// Sets the pins of one file (by its local name) of a suggested model's install description, for this
// process: the pins are data the program is given (no digest is compiled in). False for an id or
// file the registry does not have.
bool set_install_pin(std::string_view id, std::string_view local, std::string sha256, std::uint64_t size);

// "preset:<icon_org>" for a suggested model, none otherwise.
std::optional<std::string> icon_preset_for(std::string_view id);

// The parameters a new manifest of a suggested model starts with; empty for any other id.
nlohmann::json default_params_for(std::string_view id, ModelType type);

}  // namespace quillmere::model_store::registry
