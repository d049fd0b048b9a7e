/*
 * Rebuilds the cached catalogue from provider answers, either for all providers in kRunOrder
 * (sync_catalog) or for a single one (sync_provider_models). Both take the same mutex, load the
 * catalogue, snapshot its rows, fetch through fetch_in_run, fill missing limits from the snapshot,
 * merge the custom rows, enrich and save. Work is done on in-memory catalogues and saved near the
 * end, so an early return leaves the cache as it was. Earlier rows, or else the shipped ones read
 * through ShippedRows, stand in where a fetch fails or is partial.
 */
#include "catalog_sync/sync_run.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "catalog_sync/enrich.h"
#include "catalog_sync/providers_meta.h"
#include "fsio/file_io.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/catalog_sync.h"
#include "model_catalog/custom_rows.h"
#include "utils/log.h"

namespace quillmere::catalog_sync {

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine";

// What a full run's logs and statuses call a provider, and what its failure means.
struct RunStep {
  // Used as the key of the fetcher table and of the sync state's sources, and as the provider_id
  // of the rows, so it has to be the exact default provider id.
  std::string_view id;
  std::string_view label;
  std::string_view failure_note;  // after "<label> sync failed"
  std::string_view status_word;   // the status of a failed fetch: "<word>: <error>"
};

// The order sets both the progress steps and the order in which rows are appended. A full run
// first erases the rows of every default provider and puts back only those of the providers listed
// here, so a default provider missing from this table would lose its rows.
constexpr std::array<RunStep, 8> kRunOrder = {{
    {"fal-ai", "fal.ai", "", "error"},
    {"neuralwatt", "NeuralWatt", " (using bundled models)", "fallback"},
    {"venice", "Venice", " (using bundled models)", "fallback"},
    {"mistral", "Mistral", " (key not configured or network error)", "skipped"},
    {"deepseek", "DeepSeek", " (key not configured or network error)", "skipped"},
    {"z-ai", "Z.AI", " (key not configured or network error)", "skipped"},
    {"elevenlabs", "ElevenLabs", " (key not configured or network error)", "skipped"},
    {"tensorx", "TensorX", " (using bundled models)", "fallback"},
}};

// Shared by the full and the single-provider run, so neither can load the catalogue while the
// other is between its load and its save. It guards this process only.
std::mutex& run_mutex() {
  static std::mutex m;
  return m;
}

bool is_custom_row(const CatalogModel& m) { return m.provider_id.starts_with("custom/"); }

// The provider's previous rows, one per model id, in the order the loaded catalogue lists them.
std::vector<CatalogModel> previous_rows(const ModelCatalog& loaded, const std::map<ModelKey, CatalogModel>& snapshot,
                                        std::string_view provider_id) {
  // The first occurrence of a model sets its position and the last one its content, because the
  // snapshot keeps the last row of a pair: rows a1, b, a2, where a1 and a2 share an id, give a2,
  // b. The snapshot must be built from the same catalogue, or at() throws.
  std::vector<CatalogModel> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& m : loaded.models) {
    if (m.provider_id != provider_id || !seen.insert(m.model_id).second) continue;
    out.push_back(snapshot.at({m.provider_id, m.model_id}));
  }
  return out;
}

// The shipped catalogue, read once per run and only when a provider's rows must come from it.
class ShippedRows {
 public:
  explicit ShippedRows(fs::path resource_dir) : resource_dir_(std::move(resource_dir)) {}
  std::vector<CatalogModel> of(std::string_view provider_id) {
    const ModelCatalog& c = catalog();
    return previous_rows(c, snapshot_models(c), provider_id);
  }
  const std::map<std::string, model_catalog::CatalogProvider>& providers() { return catalog().providers; }

 private:
  const ModelCatalog& catalog() {
    // An empty catalogue is stored before the file is read, so a failed read or parse is
    // remembered as "no shipped rows" and not tried again by later calls.
    if (!catalog_) {
      catalog_ = ModelCatalog{};
      auto text = fsio::read_file(model_catalog::bundled_catalog_path(resource_dir_));
      if (text) {
        if (auto parsed = model_catalog::parse_catalog(*text)) catalog_ = std::move(*parsed);
      }
    }
    return *catalog_;
  }

  fs::path resource_dir_;
  std::optional<ModelCatalog> catalog_;
};

// The rows a failed provider keeps: its previous rows, else the shipped ones.
std::vector<CatalogModel> kept_rows(const ModelCatalog& loaded, const std::map<ModelKey, CatalogModel>& snapshot,
                                    ShippedRows& shipped, std::string_view provider_id) {
  // The shipped rows are used only when there is no previous row at all; a single one is enough to
  // keep the previous set as it is.
  auto rows = previous_rows(loaded, snapshot, provider_id);
  return rows.empty() ? shipped.of(provider_id) : rows;
}

// A partial list's rows followed by the previous rows it does not name.
void merge_previous(std::vector<CatalogModel>& fetched, std::vector<CatalogModel> previous) {
  // Fetched ids a, b merged with previous ids b, c give a, b, c, with b as fetched. Ids added from
  // the previous rows are not recorded here, so those rows must already be unique, as
  // previous_rows makes them.
  std::set<std::string, std::less<>> named;
  for (const auto& m : fetched) named.insert(m.model_id);
  for (auto& m : previous)
    if (!named.contains(m.model_id)) fetched.push_back(std::move(m));
}

// Fetches unless the run is out of time; an empty list counts as no answer.
FetchResult fetch_in_run(const SyncOptions& options, std::string_view provider_id,
                         std::chrono::steady_clock::time_point deadline) {
  // Once the deadline has passed, the remaining providers of a full run fail here without a
  // request and so keep their rows.
  if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(kSyncOutOfTime));
  auto fetched = fetch_provider_models(options.fetchers, provider_id, FetchContext{options.stop, deadline});
  // Without this check an empty answer would pass as a complete list and wipe the provider's rows.
  // It applies to a partial answer too, whose reason is then added in brackets.
  if (fetched && fetched->rows.empty())
    return fail(fetched->partial ? fmt::format("{} ({})", kNoModelsListed, *fetched->partial)
                                 : std::string(kNoModelsListed));
  // The id is stamped on every row whatever the fetcher set, since the snapshot lookup and the
  // later erasing of old rows both go by provider_id.
  if (fetched)
    for (auto& m : fetched->rows) m.provider_id = std::string(provider_id);
  return fetched;
}

std::size_t count_custom_or_other(const ModelCatalog& c) {
  return static_cast<std::size_t>(std::ranges::count_if(
      c.models, [](const CatalogModel& m) { return is_custom_row(m) || !is_default_provider(m.provider_id); }));
}

}  // namespace

std::map<ModelKey, CatalogModel> snapshot_models(const ModelCatalog& catalog) {
  std::map<ModelKey, CatalogModel> out;
  // Assigning instead of only inserting is what lets the last of several rows with one pair win.
  for (const auto& m : catalog.models) out.insert_or_assign({m.provider_id, m.model_id}, m);
  return out;
}

void apply_merge_guard(const std::map<ModelKey, CatalogModel>& snapshot, std::vector<CatalogModel>& rows) {
  // A fetched row without a context_window whose earlier row had 128000 gets 128000; one fetched
  // with 64000 keeps it. The two limits are filled independently, and a model new to the catalogue
  // is left as fetched.
  for (auto& row : rows) {
    auto it = snapshot.find({row.provider_id, row.model_id});
    if (it == snapshot.end()) continue;
    if (!row.context_window) row.context_window = it->second.context_window;
    if (!row.max_output_tokens) row.max_output_tokens = it->second.max_output_tokens;
  }
}

std::vector<model_catalog::RemovedModels> removed_models(const ModelCatalog& before, const ModelCatalog& after) {
  std::set<ModelKey> kept;
  for (const auto& m : after.models) kept.emplace(m.provider_id, m.model_id);
  std::vector<model_catalog::RemovedModels> out;
  std::set<ModelKey> listed;
  for (const auto& m : before.models) {
    // The second test records the pair as it checks it, so a model that "before" lists twice is
    // reported once.
    if (kept.contains({m.provider_id, m.model_id}) || !listed.emplace(m.provider_id, m.model_id).second) continue;
    std::string_view reason = model_catalog::kRemovedUnlisted;
    // The superseded check comes first, so it decides the reason for a provider that would also
    // match the custom prefix.
    if (model_catalog::is_superseded_provider(m.provider_id)) {
      reason = model_catalog::kRemovedSuperseded;
    } else if (is_custom_row(m)) {
      reason = model_catalog::kRemovedCustom;
    }
    // Groups appear in the order their first removed model does: losing mistral a, fal-ai x and
    // mistral b gives mistral with a and b, then fal-ai with x.
    auto group = std::ranges::find_if(out, [&](const model_catalog::RemovedModels& r) {
      return r.provider_id == m.provider_id && r.reason == reason;
    });
    if (group == out.end()) {
      // The provider id stands in as the label until a non-empty one is found in the earlier
      // catalogue; the address stays absent if there is none.
      model_catalog::RemovedModels r{m.provider_id, m.provider_id, std::nullopt, std::string(reason), {}};
      if (auto p = before.providers.find(m.provider_id); p != before.providers.end()) {
        if (!p->second.label.empty()) r.label = p->second.label;
        if (!p->second.base_url.empty()) r.base_url = p->second.base_url;
      }
      out.push_back(std::move(r));
      // push_back may move the vector's storage, so the iterator is taken again.
      group = std::prev(out.end());
    }
    group->model_ids.push_back(m.model_id);
  }
  return out;
}

std::optional<std::string> ts_from_unix(std::optional<std::uint64_t> seconds) {
  // Zero is read as "no date", which keeps it from turning into 1970-01-01.
  if (!seconds || *seconds == 0) return std::nullopt;
  return model_catalog::iso_from_unix_seconds(*seconds);
}

FetchResult fetch_provider_models(const FetcherTable& fetchers, std::string_view provider_id,
                                  const FetchContext& context) {
  if (auto unknown = model_catalog::unknown_sync_provider(provider_id)) return fail(std::move(*unknown));
  auto it = fetchers.find(provider_id);
  // An entry whose function is empty is treated like a missing one, since calling an empty
  // std::function throws.
  if (it == fetchers.end() || !it->second.fetch_models)
    return fail(fmt::format("no model-list fetcher for {} in this build", provider_id));
  return it->second.fetch_models(context);
}

Result<ModelCatalog> sync_catalog(const layout::DataDir& data_dir, const fs::path& resource_dir, bool force,
                                  const SyncOptions& options) {
  // A second caller is turned away at once instead of waiting, as the lock is held through all the
  // fetches.
  std::unique_lock lock(run_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return fail(std::string(kSyncBusy));

  auto loaded = model_catalog::load_catalog(data_dir, resource_dir);
  if (!loaded) return fail(std::move(loaded.error()));
  auto state = model_catalog::load_sync_state(data_dir);
  if (!force && !model_catalog::should_sync(state)) return loaded;

  utils::log_info(kLogTarget, "Starting catalog sync...");
  // One timestamp serves the sources, the catalogue and the sync state, so everything written by a
  // run carries the same time.
  const std::string run_time = model_catalog::now_iso();
  const auto deadline = std::chrono::steady_clock::now() + options.run_limit;
  const auto snapshot = snapshot_models(*loaded);
  ShippedRows shipped(resource_dir);

  // This is a copy because the loaded catalogue is still needed unchanged, for the kept rows, the
  // superseded providers' entries and the final list of removed models.
  ModelCatalog catalog = *loaded;
  auto defaults = default_providers();
  // try_emplace leaves an existing entry alone, so a record already in the catalogue wins over the
  // built-in one.
  for (auto& [id, record] : defaults) catalog.providers.try_emplace(id, std::move(record));
  std::erase_if(catalog.providers, [](const auto& entry) { return !is_default_provider(entry.first); });
  // Rows of these three groups are taken out here and added back below from the fetches, the
  // shipped catalogue and the user's custom models. Anything not added back is reported as
  // removed.
  std::erase_if(catalog.models, [](const CatalogModel& m) {
    return is_default_provider(m.provider_id) || model_catalog::is_superseded_provider(m.provider_id) ||
           is_custom_row(m);
  });
  std::erase_if(state.sources, [](const auto& entry) { return !is_default_provider(entry.first); });

  for (std::size_t i = 0; i < kRunOrder.size(); ++i) {
    const RunStep& step = kRunOrder[i];
    if (options.stop.stop_requested()) return fail(std::string(kSyncCancelled));
    if (options.progress) options.progress(i, kRunOrder.size(), step.id);
    auto& source = state.sources[std::string(step.id)];
    // Set before the fetch, so it marks the last attempt and not the last success.
    source.last_fetched_at = run_time;

    auto fetched = fetch_in_run(options, step.id, deadline);
    // Checked again because a stop during the fetch may surface as an ordinary error, which would
    // otherwise be handled as a provider failure.
    if (options.stop.stop_requested()) return fail(std::string(kSyncCancelled));
    if (!fetched) {
      utils::log_warn(kLogTarget, "{} sync failed{}: {}", step.label, step.failure_note, fetched.error());
      auto kept = kept_rows(*loaded, snapshot, shipped, step.id);
      source.status = fmt::format("{}: {}", step.status_word, fetched.error());
      // After a failure the count is that of the rows kept, while after a success it is that of
      // the rows fetched.
      source.model_count = kept.size();
      std::ranges::move(kept, std::back_inserter(catalog.models));
      continue;
    }
    auto rows = std::move(fetched->rows);
    // Counted before curated and previous rows join: 3 rows fetched in a partial answer plus 5
    // kept put 8 in the catalogue, but the log and the state say 3.
    const std::size_t n = rows.size();
    auto it = options.fetchers.find(step.id);
    if (it != options.fetchers.end() && it->second.curated_rows) {
      std::set<std::string, std::less<>> ids;
      for (const auto& m : rows) ids.insert(m.model_id);
      // A fetched row wins over a curated one with the same id. Curated rows are not stamped by
      // fetch_in_run, so they must bring the right provider_id themselves.
      for (auto& m : it->second.curated_rows())
        if (!ids.contains(m.model_id)) rows.push_back(std::move(m));
    }
    // Runs after the curated rows are added, so their missing limits are filled as well.
    apply_merge_guard(snapshot, rows);
    if (fetched->partial) {
      utils::log_warn(kLogTarget, "{} sync partial ({} models, the rest kept): {}", step.label, n, *fetched->partial);
      // Curated rows already count as named here, so they replace the previous rows with the same
      // ids.
      merge_previous(rows, kept_rows(*loaded, snapshot, shipped, step.id));
      source.status = fmt::format("partial: {}", *fetched->partial);
    } else {
      utils::log_info(kLogTarget, "{} sync: {} models", step.label, n);
      source.status = "ok";
    }
    source.model_count = n;
    std::ranges::move(rows, std::back_inserter(catalog.models));
  }
  if (options.progress) options.progress(kRunOrder.size(), kRunOrder.size(), "");

  // Providers no list refreshes keep what the shipped catalogue brings: its rows of them and their
  // entry (the one the catalogue had, else the shipped one), so a model the user picked from the
  // shipped copy is not lost on the first update. Rows the shipped copy no longer lists go.
  for (std::string_view id : model_catalog::kSupersededProviders) {
    auto entry = shipped.providers().find(std::string(id));
    auto rows = shipped.of(id);
    // With neither an entry nor rows in the shipped catalogue, the provider is not restored, even
    // if the loaded catalogue had it.
    if (entry == shipped.providers().end() && rows.empty()) continue;
    if (auto had = loaded->providers.find(std::string(id)); had != loaded->providers.end()) {
      catalog.providers.insert_or_assign(had->first, had->second);
    } else if (entry != shipped.providers().end()) {
      catalog.providers.insert_or_assign(entry->first, entry->second);
    }
    std::ranges::move(rows, std::back_inserter(catalog.models));
  }

  // The user's own models replace every row they name, whatever its provider (a kept, restored
  // or fetched one), so each is listed once.
  auto custom = model_catalog::custom_catalog_rows(data_dir);
  if (!custom.empty()) {
    model_catalog::merge_custom_rows(catalog, std::move(custom));
    utils::log_info(kLogTarget, "Custom models merged: {} entries", count_custom_or_other(catalog));
  }
  catalog.updated_at = run_time;
  // Enrichment comes after the custom merge so that it works on the final set of rows.
  enrich_catalog(catalog);
  state.last_synced_at = run_time;

  // The sync state is saved only if the catalogue was, so the state on disk does not record a run
  // whose result was lost. The caller gets the new catalogue either way.
  if (auto saved = model_catalog::save_catalog_cache(data_dir, catalog); !saved)
    utils::log_error(kLogTarget, "[catalog] the synchronised catalogue was not saved: {}", saved.error());
  else if (auto st = model_catalog::save_sync_state(data_dir, state); !st)
    utils::log_error(kLogTarget, "[catalog] the sync state was not saved: {}", st.error());

  auto removed = removed_models(*loaded, catalog);
  for (const auto& r : removed)
    utils::log_info(kLogTarget, "Catalog sync removed {} {} models ({}): {}", r.model_ids.size(), r.provider_id,
                    r.reason, fmt::join(r.model_ids, ", "));
  // Called even when nothing was removed, with an empty list.
  if (options.removed) options.removed(std::move(removed));
  return catalog;
}

Status sync_provider_models(const layout::DataDir& data_dir, const fs::path& resource_dir, std::string_view provider_id,
                            const SyncOptions& options) {
  if (auto unknown = model_catalog::unknown_sync_provider(provider_id)) return fail(std::move(*unknown));
  std::unique_lock lock(run_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return fail(std::string(kSyncBusy));

  auto loaded = model_catalog::load_catalog(data_dir, resource_dir);
  if (!loaded) return fail(std::move(loaded.error()));
  const auto snapshot = snapshot_models(*loaded);
  utils::log_info(kLogTarget, "Syncing models for provider: {}", provider_id);

  const auto deadline = std::chrono::steady_clock::now() + options.run_limit;
  auto fetched = fetch_in_run(options, provider_id, deadline);
  if (options.stop.stop_requested()) return fail(std::string(kSyncCancelled));
  if (!fetched) {
    utils::log_warn(kLogTarget, "{} sync failed (key not configured or network error): {}", provider_id,
                    fetched.error());
    return fail(std::move(fetched.error()));
  }
  auto rows = std::move(fetched->rows);
  const std::size_t n = rows.size();
  apply_merge_guard(snapshot, rows);
  if (fetched->partial) {
    // Constructing this reads nothing; the shipped file is opened only if the provider has no
    // previous rows.
    ShippedRows shipped(resource_dir);
    merge_previous(rows, kept_rows(*loaded, snapshot, shipped, provider_id));
  }

  // The loaded catalogue is moved from here on, so the merge with its previous rows has to come
  // before this line.
  ModelCatalog catalog = std::move(*loaded);
  std::erase_if(catalog.models, [&](const CatalogModel& m) { return m.provider_id == provider_id; });
  std::ranges::move(rows, std::back_inserter(catalog.models));
  utils::log_info(kLogTarget, "{} sync: {} models", provider_id, n);

  // The custom rows are re-read as the user has them now; every other provider's rows stay.
  auto custom = model_catalog::custom_catalog_rows(data_dir);
  const std::size_t c = custom.size();
  // Called even with no custom rows, unlike in the full run, which has already erased the old
  // custom rows by itself.
  model_catalog::merge_custom_rows(catalog, std::move(custom));
  if (c > 0) utils::log_info(kLogTarget, "Custom models merged during provider sync: {} entries", c);

  catalog.updated_at = model_catalog::now_iso();
  enrich_catalog(catalog);
  // Here a failed save is returned to the caller, whereas the full run only logs it.
  if (auto saved = model_catalog::save_catalog_cache(data_dir, catalog); !saved) {
    utils::log_error(kLogTarget, "[catalog] the refreshed {} models were not saved: {}", provider_id, saved.error());
    return saved;
  }
  // Tested after the save, so by the time the caller sees this error the merged rows are already
  // in the cache.
  if (fetched->partial)
    return fail(fmt::format("Only part of the {} model list could be fetched ({}); its other models were kept.",
                            provider_id, *fetched->partial));
  return {};
}

}  // namespace quillmere::catalog_sync
