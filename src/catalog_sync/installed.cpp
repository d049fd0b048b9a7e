#include "catalog_sync/installed.h"

#include <fmt/format.h>

#include "catalog_sync/deepseek.h"
#include "catalog_sync/mistral.h"
#include "jobs/job_registry.h"

namespace quillmere::catalog_sync {

namespace {

class JobSync final : public model_catalog::CatalogSync {
 public:
  explicit JobSync(FetcherTable fetchers) : fetchers_(std::move(fetchers)) {}

  Result<ModelCatalog> sync_catalog(const fs::path& data_dir, const fs::path& resource_dir, bool force) override {
    auto job = jobs::job_registry().start(std::string(kSyncJobKind), nullptr);
    auto options = options_for(job);
    options.progress = [&job](std::size_t step, std::size_t total, std::string_view) { job.progress(step, total); };
    auto result = catalog_sync::sync_catalog(data_dir, resource_dir, force, options);
    end(job, result);
    return result;
  }

  Status sync_provider_models(const fs::path& data_dir, const fs::path& resource_dir,
                              std::string_view provider_id) override {
    auto job = jobs::job_registry().start(std::string(kSyncJobKind), nullptr);
    auto result = catalog_sync::sync_provider_models(data_dir, resource_dir, provider_id, options_for(job));
    end(job, result);
    return result;
  }

 private:
  SyncOptions options_for(const jobs::Job& job) const {
    SyncOptions options;
    options.fetchers = fetchers_;
    options.stop = job.stop_token();
    return options;
  }
  template <class R>
  static void end(jobs::Job& job, const R& result) {
    if (result) {
      job.succeed();
    } else {
      job.fail(result.error());
    }
  }

  FetcherTable fetchers_;
};

}  // namespace

FetcherHosts default_fetcher_hosts() {
  return {{std::string(mistral::kDefaultApiHost), {}}, {std::string(deepseek::kDefaultApiHost), {}}};
}

FetcherTable built_fetchers(const FetcherHosts& hosts) {
  FetcherTable table;
  table["mistral"] = {[endpoint = hosts.mistral](const FetchContext& c) { return mistral::fetch_models(c, endpoint); },
                      {}};
  table["deepseek"] = {
      [endpoint = hosts.deepseek](const FetchContext& c) { return deepseek::fetch_models(c, endpoint); }, {}};
  return table;
}

std::shared_ptr<model_catalog::CatalogSync> make_job_sync(FetcherTable fetchers) {
  return std::make_shared<JobSync>(std::move(fetchers));
}

void install_catalog_sync(const FetcherHosts& hosts) { model_catalog::set_catalog_sync(make_job_sync(built_fetchers(hosts))); }

}  // namespace quillmere::catalog_sync
