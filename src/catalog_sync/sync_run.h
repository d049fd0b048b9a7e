// The catalogue synchronisation run: refreshes the rows of the eight default providers from
// their model-list fetchers, merges the user's custom models, recomputes capability entries and
// writes the cache and the sync state back.
//
// What a provider's answer does to its rows:
// - a complete list replaces them (limits the list leaves out are filled from the previous row);
// - a partial list is merged with them (rows it names are replaced, the others kept) and the
//   provider's status reads "partial: <why>";
// - no usable answer (an error, an empty list, the run out of time) keeps them: the previous
//   rows, or the shipped catalogue's rows of that provider when the cache had none, so a
//   provider's outage never costs a model its limits and prices.
// Providers the updates no longer serve (model_catalog::kSupersededProviders) have no list:
// they keep the rows and the entry the shipped catalogue brings, and lose the rest.
//
// One run at a time: a run started while another is going is refused. A run that is stopped
// writes nothing and answers kSyncCancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "model_catalog/catalog_records.h"
#include "model_catalog/catalog_sync.h"
#include "utils/result.h"

namespace quillmere::catalog_sync {

namespace fs = std::filesystem;
using model_catalog::CatalogModel;
using model_catalog::ModelCatalog;

inline constexpr std::string_view kSyncBusy = "A model catalogue synchronisation is already running.";
inline constexpr std::string_view kSyncCancelled = "The model catalogue synchronisation was cancelled.";
inline constexpr std::string_view kSyncOutOfTime = "the synchronisation ran out of time";
inline constexpr std::string_view kNoModelsListed = "the provider listed no models";
inline constexpr std::chrono::minutes kDefaultRunLimit{10};

// What a fetcher may watch: the run's stop signal and the moment the whole run must end by.
struct FetchContext {
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline;
};

// A provider's answer: its rows, and why the list is incomplete when it is.
struct FetchedModels {
  std::vector<CatalogModel> rows;
  std::optional<std::string> partial;
};
using FetchResult = Result<FetchedModels>;

struct ProviderFetcher {
  std::function<FetchResult(const FetchContext&)> fetch_models;
  // Fixed rows a full run adds after a successful fetch, for model ids the list lacks.
  std::function<std::vector<CatalogModel>()> curated_rows;
};
using FetcherTable = std::map<std::string, ProviderFetcher, std::less<>>;

struct SyncOptions {
  FetcherTable fetchers;
  std::chrono::steady_clock::duration run_limit = kDefaultRunLimit;
  std::stop_token stop;
  // Called before each provider of a full run (step from 0) and once at its end (step == total).
  std::function<void(std::size_t step, std::size_t total, std::string_view provider_id)> progress;
  // Called once when a full run completes, with what it took out of the catalogue.
  std::function<void(std::vector<model_catalog::RemovedModels>)> removed;
};

using ModelKey = std::pair<std::string, std::string>;  // (provider_id, model_id)
// Each (provider, model) pair's row; of several rows with one pair, the last.
std::map<ModelKey, CatalogModel> snapshot_models(const ModelCatalog& catalog);
// Fills absent context_window and max_output_tokens of fetched rows from the snapshot's row of
// the same pair; a value the fetcher supplied is never changed.
void apply_merge_guard(const std::map<ModelKey, CatalogModel>& snapshot, std::vector<CatalogModel>& rows);

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since the epoch; absent for absent or 0.
std::optional<std::string> ts_from_unix(std::optional<std::uint64_t> seconds);

// The provider's fetcher's answer unchanged; "Unknown provider_id: …" for an id that is not a
// default provider, and an error for a default provider this table has no fetcher for.
FetchResult fetch_provider_models(const FetcherTable& fetchers, std::string_view provider_id,
                                  const FetchContext& context);

// What a full run removed: every (provider, model) pair of `before` that `after` lacks, grouped
// by provider and reason in `before`'s order, with the provider's name and address from `before`.
std::vector<model_catalog::RemovedModels> removed_models(const ModelCatalog& before, const ModelCatalog& after);

// The full run (only when due, unless forced): the catalogue after it. Errors: the catalogue
// cannot be loaded, kSyncBusy, kSyncCancelled. A save that fails is logged. The user's own
// models replace every row they name, so each is listed once whatever its provider.
Result<ModelCatalog> sync_catalog(const layout::DataDir& data_dir, const fs::path& resource_dir, bool force,
                                  const SyncOptions& options);

// Refreshes one default provider's rows; the sync state is left alone. A failed fetch changes
// nothing and is answered; a partial list is merged, saved and answered as an error that says so.
Status sync_provider_models(const layout::DataDir& data_dir, const fs::path& resource_dir, std::string_view provider_id,
                            const SyncOptions& options);

}  // namespace quillmere::catalog_sync
