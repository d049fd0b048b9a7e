// The synchronisation behind the catalogue commands: every run is a "catalog_sync" job of the
// job registry, so the page sees its progress per provider and can stop it, and the exit
// sequence stops it too. It fetches with the model-list fetchers built into this program; a
// default provider without one keeps its rows and its status says so.
#pragma once

#include <memory>
#include <string>

#include "catalog_sync/fetch_http.h"
#include "catalog_sync/sync_run.h"
#include "model_catalog/catalog_sync.h"

namespace quillmere::catalog_sync {

inline constexpr std::string_view kSyncJobKind = "catalog_sync";

// Where each built fetcher sends its requests.
struct FetcherHosts {
  FetchEndpoint mistral;
  FetchEndpoint deepseek;
};
FetcherHosts default_fetcher_hosts();

FetcherTable built_fetchers(const FetcherHosts& hosts);

std::shared_ptr<model_catalog::CatalogSync> make_job_sync(FetcherTable fetchers);

// Installs make_job_sync(built_fetchers(hosts)) as the catalogue's synchronisation.
void install_catalog_sync(const FetcherHosts& hosts = default_fetcher_hosts());

}  // namespace quillmere::catalog_sync
