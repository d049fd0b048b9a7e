// The catalogue synchronisation that the catalogue commands start. It belongs to its own
// subsystem, which installs itself with set_catalog_sync; until it does, both operations answer
// kSyncUnavailable and change nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "model_catalog/catalog_records.h"
#include "utils/result.h"

namespace quillmere::model_catalog {

inline constexpr std::string_view kSyncUnavailable = "Model catalogue synchronisation is not available in this build.";

class CatalogSync {
 public:
  virtual ~CatalogSync() = default;
  // A full synchronisation (unless `force` is false and none is due); the catalogue after it.
  virtual Result<ModelCatalog> sync_catalog(const std::filesystem::path& data_dir,
                                            const std::filesystem::path& resource_dir, bool force) = 0;
  // Refreshes one default provider's models in the cache.
  virtual Status sync_provider_models(const std::filesystem::path& data_dir,
                                      const std::filesystem::path& resource_dir, std::string_view provider_id) = 0;
};

// Installs the synchronisation (null restores the unavailable one).
void set_catalog_sync(std::shared_ptr<CatalogSync> sync);
std::shared_ptr<CatalogSync> catalog_sync();

}  // namespace quillmere::model_catalog
