// The synchronisation behind the catalogue commands: every run is a "catalog_sync" job of the
// job registry, so the page sees its progress per provider and can stop it, and the exit
// sequence stops it too. It fetches with the model-list fetchers built into this program, each
// sending its requests to the host its setting names.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "layout/data_folders.h"
#include "model_catalog/catalog_sync.h"

namespace quillmere::catalog_sync {

inline constexpr std::string_view kSyncJobKind = "catalog_sync";

// Where each built fetcher sends its requests.
struct FetcherHosts {
  FetchEndpoint fal_ai, neuralwatt, venice, mistral, deepseek, z_ai, elevenlabs, tensorx;
};
FetcherHosts default_fetcher_hosts();

// The providers' API hosts as the data directory's "catalog_hosts" settings name them
// (system/catalog/hosts.json: an object of provider id to scheme and host, e.g.
// {"mistral": "https://api.mistral.ai"}); a provider it leaves out gets its live host. An
// unusable settings file is an error, never taken for the defaults.
Result<FetcherHosts> load_fetcher_hosts(const layout::DataDir& data_dir);
std::filesystem::path fetcher_hosts_file(const layout::DataDir& data_dir);

FetcherTable built_fetchers(const FetcherHosts& hosts);

// A run's fetchers, chosen when it starts (from the data directory's settings, say).
using FetcherSource = std::function<Result<FetcherTable>(const layout::DataDir& data_dir)>;
std::shared_ptr<model_catalog::CatalogSync> make_job_sync(FetcherSource fetchers);
std::shared_ptr<model_catalog::CatalogSync> make_job_sync(FetcherTable fetchers);

// built_fetchers(load_fetcher_hosts(data_dir)) for each run.
FetcherSource settings_fetchers();

// Installs make_job_sync(settings_fetchers()) as the catalogue's synchronisation.
void install_catalog_sync();

}  // namespace quillmere::catalog_sync
