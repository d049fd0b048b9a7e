/*
 * Connects the provider fetchers to the catalogue. A run starts a job, loads the hosts file, binds
 * each fetch function to its endpoint, and passes the resulting table to the free sync functions,
 * whose outcome then closes the job. The two sync methods of JobSync share options_for for the
 * set-up and end for the closing. The fetcher source is called again for each run, so the hosts
 * are loaded per run and not once at installation.
 */
#include "catalog_sync/installed.h"

#include <fmt/format.h>

#include "catalog_sync/deepseek.h"
#include "catalog_sync/elevenlabs.h"
#include "catalog_sync/enrich.h"
#include "catalog_sync/fal_ai.h"
#include "catalog_sync/mistral.h"
#include "catalog_sync/neuralwatt.h"
#include "catalog_sync/tensorx.h"
#include "catalog_sync/venice.h"
#include "catalog_sync/z_ai.h"
#include "codec/record.h"
#include "jobs/job_registry.h"
#include "settings/settings_file.h"

namespace quillmere::catalog_sync {

// The stored form of the hosts: every key optional, an absent one meaning the live host.
struct StoredHosts {
  // load_fetcher_hosts reads these by name and puts them into the positional order of
  // FetcherHosts, so a new provider needs an entry in both structs, in the traits below and in
  // both functions that build FetcherHosts.
  std::optional<std::string> fal_ai, neuralwatt, venice, mistral, deepseek, z_ai, elevenlabs, tensorx;
};

}  // namespace quillmere::catalog_sync

namespace quillmere::codec {

template <>
struct RecordTraits<catalog_sync::StoredHosts> {
  using M = catalog_sync::StoredHosts;
  static constexpr std::string_view name = "CatalogHosts";
  // The keys are the provider ids that built_fetchers uses, with hyphens: "fal-ai" and "z-ai",
  // where the C++ members have underscores.
  static constexpr auto fields = std::tuple{
      field("fal-ai", &M::fal_ai).optional().omit_when_absent(),
      field("neuralwatt", &M::neuralwatt).optional().omit_when_absent(),
      field("venice", &M::venice).optional().omit_when_absent(),
      field("mistral", &M::mistral).optional().omit_when_absent(),
      field("deepseek", &M::deepseek).optional().omit_when_absent(),
      field("z-ai", &M::z_ai).optional().omit_when_absent(),
      field("elevenlabs", &M::elevenlabs).optional().omit_when_absent(),
      field("tensorx", &M::tensorx).optional().omit_when_absent(),
  };
};

}  // namespace quillmere::codec

namespace quillmere::catalog_sync {

namespace {

// Holds nothing but the fetcher source; the state of a run lives in the local job and options of
// the method that runs it.
class JobSync final : public model_catalog::CatalogSync {
 public:
  explicit JobSync(FetcherSource fetchers) : fetchers_(std::move(fetchers)) {}

  Result<ModelCatalog> sync_catalog(const layout::DataDir& data_dir, const fs::path& resource_dir, bool force,
                                    const model_catalog::SyncCall& call) override {
    // Started before the options are built, so that a hosts file that fails to load also shows as
    // a failed job.
    auto job = jobs::job_registry().start(std::string(kSyncJobKind), call.events, call.stop);
    // The lambda collects the early failure and the normal outcome in one value. A return straight
    // out of the method would skip end() and leave the job without a reported outcome.
    auto result = [&]() -> Result<ModelCatalog> {
      auto options = options_for(job, data_dir);
      if (!options) return fail(std::move(options.error()));
      // Captures the job by reference, which holds because the options live inside this lambda
      // while the job belongs to the enclosing method. The third argument, a text, is dropped: the
      // job gets the numbers only.
      options->progress = [&job](std::size_t step, std::size_t total, std::string_view) { job.progress(step, total); };
      options->removed = call.removed;
      // The qualified name is needed: inside the class a plain sync_catalog would find this
      // member, not the free function.
      return catalog_sync::sync_catalog(data_dir, resource_dir, force, *options);
    }();
    end(job, result);
    return result;
  }

  void refresh_capabilities(std::vector<CatalogModel>& rows) const override {
    // Replaces the entries of each row outright, so whatever a row held before is lost.
    for (auto& row : rows) row.capability_entries = enrich_model(row);
  }

  // Same course as sync_catalog for a single provider, but the options carry neither a progress
  // callback nor call.removed.
  Status sync_provider_models(const layout::DataDir& data_dir, const fs::path& resource_dir,
                              std::string_view provider_id, const model_catalog::SyncCall& call) override {
    auto job = jobs::job_registry().start(std::string(kSyncJobKind), call.events, call.stop);
    auto result = [&]() -> Status {
      auto options = options_for(job, data_dir);
      if (!options) return fail(std::move(options.error()));
      return catalog_sync::sync_provider_models(data_dir, resource_dir, provider_id, *options);
    }();
    end(job, result);
    return result;
  }

 private:
  // Calls the source first, so its error ends the run before any fetcher is used. The stop token
  // is taken from the job, which was itself started with the caller's call.stop. Progress and
  // removed are left for the caller to fill in.
  Result<SyncOptions> options_for(const jobs::Job& job, const layout::DataDir& data_dir) const {
    auto fetchers = fetchers_(data_dir);
    if (!fetchers) return fail(std::move(fetchers.error()));
    SyncOptions options;
    options.fetchers = std::move(*fetchers);
    options.stop = job.stop_token();
    return options;
  }
  // A template because the runs end in two types, Result<ModelCatalog> and Status; both can be
  // tested for success and asked for their error.
  template <class R>
  static void end(jobs::Job& job, const R& result) {
    if (result) {
      job.succeed();
    } else {
      job.fail(result.error());
    }
  }

  FetcherSource fetchers_;
};

// Only an absent key falls back to the live host; a stored empty string counts as stored and is
// used as it is. The CA file stays unset either way.
FetchEndpoint host_or(const std::optional<std::string>& stored, std::string_view live) {
  return {stored ? *stored : std::string(live), {}};
}

}  // namespace

// The values fill FetcherHosts by position. All eight have the same type, so a swapped pair would
// still compile and send one provider's requests to the other's host.
FetcherHosts default_fetcher_hosts() {
  auto live = [](std::string_view host) { return FetchEndpoint{std::string(host), {}}; };
  return {live(fal_ai::kDefaultApiHost),  live(neuralwatt::kDefaultApiHost), live(venice::kDefaultApiHost),
          live(mistral::kDefaultApiHost), live(deepseek::kDefaultApiHost),   live(z_ai::kDefaultApiHost),
          live(elevenlabs::kDefaultApiHost), live(tensorx::kDefaultApiHost)};
}

fs::path fetcher_hosts_file(const layout::DataDir& data_dir) { return data_dir / "system" / "catalog" / "hosts.json"; }

Result<FetcherHosts> load_fetcher_hosts(const layout::DataDir& data_dir) {
  settings::SettingsFile<StoredHosts> file("catalog_hosts", layout::RecordFile{.path = fetcher_hosts_file(data_dir)});
  auto stored = file.load();
  if (!stored) return fail(std::move(stored.error()));
  // By position again, in the order FetcherHosts declares its members.
  return FetcherHosts{host_or(stored->fal_ai, fal_ai::kDefaultApiHost),
                      host_or(stored->neuralwatt, neuralwatt::kDefaultApiHost),
                      host_or(stored->venice, venice::kDefaultApiHost),
                      host_or(stored->mistral, mistral::kDefaultApiHost),
                      host_or(stored->deepseek, deepseek::kDefaultApiHost),
                      host_or(stored->z_ai, z_ai::kDefaultApiHost),
                      host_or(stored->elevenlabs, elevenlabs::kDefaultApiHost),
                      host_or(stored->tensorx, tensorx::kDefaultApiHost)};
}

FetcherTable built_fetchers(const FetcherHosts& hosts) {
  // Copies the function pointer and the endpoint into the closure, so the table does not depend on
  // `hosts` outliving this call.
  auto plain = [](auto fetch, const FetchEndpoint& endpoint) {
    return [fetch, endpoint](const FetchContext& c) { return fetch(c, endpoint); };
  };
  FetcherTable table;
  table["fal-ai"] = {[endpoint = hosts.fal_ai](const FetchContext& c) { return fal_ai::fetch_models(c, endpoint); },
                     {}};
  table["neuralwatt"] = {plain(&neuralwatt::fetch_models, hosts.neuralwatt), {}};
  table["venice"] = {plain(&venice::fetch_models, hosts.venice), {}};
  table["mistral"] = {plain(&mistral::fetch_models, hosts.mistral), {}};
  table["deepseek"] = {plain(&deepseek::fetch_models, hosts.deepseek), {}};
  table["z-ai"] = {plain(&z_ai::fetch_models, hosts.z_ai), {}};
  // This provider and the next also supply a function of curated rows in the second slot; the
  // others leave it empty.
  table["elevenlabs"] = {plain(&elevenlabs::fetch_models, hosts.elevenlabs), &elevenlabs::curated_scribe_rows};
  table["tensorx"] = {plain(&tensorx::fetch_models, hosts.tensorx), &tensorx::curated_audio_rows};
  return table;
}

std::shared_ptr<model_catalog::CatalogSync> make_job_sync(FetcherSource fetchers) {
  return std::make_shared<JobSync>(std::move(fetchers));
}

// For a fixed table: the data directory is ignored, and each run gets its own copy, which
// options_for may then move from.
std::shared_ptr<model_catalog::CatalogSync> make_job_sync(FetcherTable fetchers) {
  return make_job_sync([fetchers = std::move(fetchers)](const fs::path&) -> Result<FetcherTable> { return fetchers; });
}

// The loading happens inside the returned function, so making the source cannot fail; an unusable
// hosts file is the error of the run that meets it.
FetcherSource settings_fetchers() {
  return [](const layout::DataDir& data_dir) -> Result<FetcherTable> {
    auto hosts = load_fetcher_hosts(data_dir);
    if (!hosts) return fail(std::move(hosts.error()));
    return built_fetchers(*hosts);
  };
}

// Reads no settings and sends nothing by itself; both wait for the first run.
void install_catalog_sync() { model_catalog::set_catalog_sync(make_job_sync(settings_fetchers())); }

}  // namespace quillmere::catalog_sync
