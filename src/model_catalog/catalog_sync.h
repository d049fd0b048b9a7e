// The catalogue synchronisation that the catalogue commands start. It belongs to its own
// subsystem, which installs itself with set_catalog_sync; until it does, both operations answer
// kSyncUnavailable and change nothing, except that a provider id the synchronisation does not
// serve is refused first, as the synchronisation itself refuses it (unknown_sync_provider).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/stop_signal.h"
#include "layout/data_folders.h"
#include "model_catalog/catalog_records.h"
#include "utils/result.h"

namespace quillmere::model_catalog {

inline constexpr std::string_view kSyncUnavailable = "Model catalogue synchronisation is not available in this build.";

// The providers whose model lists the synchronisation fetches, in the order of a full run.
inline constexpr std::array<std::string_view, 8> kSyncDefaultProviders = {
    "fal-ai", "neuralwatt", "venice", "mistral", "deepseek", "z-ai", "elevenlabs", "tensorx"};

// "Unknown provider_id: <id>. Only default providers are supported." for an id that is not
// exactly one of kSyncDefaultProviders; nothing for one that is.
std::optional<std::string> unknown_sync_provider(std::string_view provider_id);

// Providers whose model lists the synchronisation no longer fetches: a full run keeps what the
// shipped catalogue lists of them, and nothing else.
inline constexpr std::array<std::string_view, 8> kSupersededProviders = {
    "openai", "anthropic", "google", "moonshot", "qwen", "xai", "openrouter", "quillmere-labs"};
bool is_superseded_provider(std::string_view provider_id);

// Why a full run took models out of the catalogue: a model of a kSupersededProviders provider
// that the shipped catalogue does not list;
inline constexpr std::string_view kRemovedSuperseded = "provider_superseded";
// a model its provider's fresh list no longer has;
inline constexpr std::string_view kRemovedUnlisted = "no_longer_listed";
// a model no longer among the user's own models.
inline constexpr std::string_view kRemovedCustom = "custom_model_removed";

// One provider's models that a full run removed, for one reason.
struct RemovedModels {
  std::string provider_id;
  std::string label;                    // the provider's name before the run (its id when it had none)
  std::optional<std::string> base_url;  // its address before the run, when the catalogue had one
  std::string reason;                   // one of the kRemoved* words
  std::vector<std::string> model_ids;   // in the order the catalogue listed them
};

// Who asked for a run: where its progress goes (the page's application, none for a tool), the
// asking call's stop signal (the page aborting the call stops the run), when there is one, and
// who hears what a completed full run removed.
struct SyncCall {
  app::AppHandlePtr events;
  app::StopSignalPtr stop;
  std::function<void(std::vector<RemovedModels>)> removed;
};

class CatalogSync {
 public:
  virtual ~CatalogSync() = default;
  // A full synchronisation (unless `force` is false and none is due); the catalogue after it.
  virtual Result<ModelCatalog> sync_catalog(const layout::DataDir& data_dir,
                                            const std::filesystem::path& resource_dir, bool force,
                                            const SyncCall& call = {}) = 0;
  // Refreshes one default provider's models in the cache.
  virtual Status sync_provider_models(const layout::DataDir& data_dir,
                                      const std::filesystem::path& resource_dir, std::string_view provider_id,
                                      const SyncCall& call = {}) = 0;
  // Recomputes the capability entries of rows that reach the catalogue outside a run (the
  // user's own models as they are added); without a synchronisation they stay as they are.
  virtual void refresh_capabilities(std::vector<CatalogModel>& rows) const { (void)rows; }
};

// Installs the synchronisation (null restores the unavailable one).
void set_catalog_sync(std::shared_ptr<CatalogSync> sync);
std::shared_ptr<CatalogSync> catalog_sync();

}  // namespace quillmere::model_catalog
