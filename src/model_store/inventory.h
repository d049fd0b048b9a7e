// The one list of local models the page shows: the two system models, the models of the user
// lane (installed, or in flight without a folder yet), and the suggested models not installed.
// Read fresh on every call; it holds no state.
//
// Rows whose files carry no pinned digest are marked "verified": false: their download could only
// be checked by size (or, for a suggested model whose pins this build lacks, not at all, so its
// install is refused).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "model_store_core/kinds.h"
#include "model_store_core/status.h"
#include "model_store_core/system_models.h"

namespace quillmere::model_store {

struct ModelInventoryEntry {
  std::string id;
  std::string lane;
  std::string provenance;  // "bundle" or "fetched"
  StoreStatus status;
  std::uint64_t size_bytes = 0;
  std::string model_type;
  bool suggested = false;
  std::optional<std::string> display_name, repo, file;
  std::optional<std::uint32_t> context_length;
  std::vector<std::string> capabilities;
  std::optional<std::string> license, source;
  std::optional<nlohmann::json> voice_options;  // {supports_cloning, voices, languages}
  std::optional<std::string> engine_lane;
  nlohmann::json params = nlohmann::json::object();
  std::optional<std::uint32_t> min_vram_gb;
  std::optional<std::string> icon;
  bool verified = true;
  // Why this process's last install of the model failed (its text), none when it did not.
  std::optional<std::string> error;
  // For a model not installed: the bytes an interrupted download left to resume from (whole files
  // and ".partial" ones), none when there are none.
  std::optional<std::uint64_t> partial_bytes;

  // Every key, null for an absent value.
  nlohmann::json to_json() const;
};

// "preset:stackone" and "preset:intfloat" for the two system rows; none otherwise.
std::optional<std::string> system_icon_preset(std::string_view id);

// Fills a row's display members from the suggested registry when the id is a suggested model.
void enrich_from_registry(ModelInventoryEntry& entry);
std::vector<ModelInventoryEntry> discover_user_rows_in(const layout::DataDir& data_dir);
std::vector<ModelInventoryEntry> inventory_list();

// The command: inventory_list() as a JSON array.
nlohmann::json model_store_inventory();

}  // namespace quillmere::model_store
