/*
 * Exercises the full run, sync_catalog, and the run for one provider, sync_provider_models, with
 * stub fetchers and catalogues written to disk beforehand. A run starts from the cached catalogue,
 * asks the fetchers, merges their rows with the old, shipped and custom ones, and saves the
 * result. A full run survives failing providers and records a status for each in the sync state,
 * while a single run hands the failure to its caller. The two share one lock, so a run started
 * inside another is refused. The tests then compare the returned catalogue, the cache file and the
 * sync state.
 */
#include "catalog_sync/sync_run.h"

#include <gtest/gtest.h>

#include "catalog_sync/providers_meta.h"
#include "codec/nlohmann_bridge.h"
#include "codec/codec.h"
#include "model_catalog/catalog_fixture.h"
#include "fsio/file_io.h"
#include "providers/custom_store.h"
#include "support/temp_dir.h"

namespace quillmere::catalog_sync {
namespace {

namespace fs = std::filesystem;
using model_catalog::row;

// Timestamp for the prepared catalogues. One test also stores it as the last sync time, to see
// that a single-provider run leaves that time alone.
constexpr std::string_view kOld = "2026-01-01T00:00:00Z";

// Builds a row with explicit limits. A nullopt limit means "not told", which is the gap the merge
// may fill from an older row.
CatalogModel limited(std::string provider, std::string model, std::optional<std::uint64_t> context,
                     std::optional<std::uint64_t> output) {
  auto m = row(std::move(provider), std::move(model));
  m.context_window = context;
  m.max_output_tokens = output;
  return m;
}

// The rows are captured by value, so the fetcher owns its copy and can answer in more than one
// run. A set partial marks the list as incomplete; the empty second member means there are no
// curated rows.
ProviderFetcher answers(std::vector<CatalogModel> rows, std::optional<std::string> partial = {}) {
  return {[rows, partial](const FetchContext&) -> FetchResult { return FetchedModels{rows, partial}; }, {}};
}
// The reason given here is what later shows up behind the status prefix of a full run, or as the
// plain error of a single run.
ProviderFetcher fails(std::string why) {
  return {[why](const FetchContext&) -> FetchResult { return fail(why); }, {}};
}

// Returns the first match or null. The pointer points into the catalogue passed in, so it must not
// be used after that catalogue is gone or its rows change.
const CatalogModel* find(const ModelCatalog& c, std::string_view provider, std::string_view model) {
  for (const auto& m : c.models)
    if (m.provider_id == provider && m.model_id == model) return &m;
  return nullptr;
}
// Counts copies as well, so it shows a duplicate row that find would hide.
std::size_t rows_of(const ModelCatalog& c, std::string_view provider) {
  return static_cast<std::size_t>(std::ranges::count_if(c.models, [&](const auto& m) { return m.provider_id == provider; }));
}

class SyncRun : public model_catalog::CatalogFixture {
 protected:
  // Forced by default, so that a test which has just written a sync state is not held back by the
  // day window.
  Result<ModelCatalog> full(const SyncOptions& options, bool force = true) {
    return sync_catalog(data(), resources(), force, options);
  }
  // Reads the catalogue back from storage to check what was saved, not just what was returned. If
  // loading fails, the test is marked as failed and an empty catalogue lets the caller go on.
  ModelCatalog cached() {
    auto c = model_catalog::load_catalog(data(), resources());
    EXPECT_TRUE(c) << c.error();
    return c ? *c : ModelCatalog{};
  }
  // A failed read gives empty text, and two failed reads compare equal. A "nothing changed" check
  // therefore needs a cache written first.
  std::string cache_text() { return fsio::read_file(cache_file()).value_or(""); }
  // Saves a whole new inventory, not an addition: passing no rows empties it, which is how a test
  // takes custom models away again.
  void write_custom(std::vector<CatalogModel> rows) {
    providers::CustomModelInventory inv;
    for (const auto& m : rows) inv.models.push_back(codec::to_json(codec::to_value(m)));
    ASSERT_TRUE(providers::save_custom_models(data(), inv));
  }
};

TEST_F(SyncRun, NothingToStartFromAndEveryProviderFailing) {
  auto c = full({});
  ASSERT_TRUE(c) << c.error();
  // With no catalogue on disk the providers still come from the built-in table, eight in all,
  // although no rows could be had.
  EXPECT_EQ(c->providers.size(), 8u);
  EXPECT_TRUE(c->models.empty());
  auto state = model_catalog::load_sync_state(data());
  ASSERT_TRUE(state.last_synced_at);
  // The catalogue and the sync state carry the same timestamp for one run, and so do the sources
  // checked in the loop below.
  EXPECT_EQ(c->updated_at, *state.last_synced_at);
  ASSERT_EQ(state.sources.size(), 8u);
  // The prefix depends on the provider and the kind of failure: a failing fal-ai gives "error", a
  // failing venice "fallback". The stubbed failures in a later test give the same pair.
  EXPECT_TRUE(state.sources["fal-ai"].status.starts_with("error: "));
  EXPECT_TRUE(state.sources["venice"].status.starts_with("fallback: "));
  EXPECT_TRUE(state.sources["mistral"].status.starts_with("skipped: "));
  for (const auto& [id, s] : state.sources) {
    EXPECT_EQ(s.model_count, 0u) << id;
    EXPECT_EQ(s.last_fetched_at, *state.last_synced_at) << id;
  }
  EXPECT_TRUE(fs::exists(cache_file()));
}

TEST_F(SyncRun, UnforcedRunHonoursTheDayWindow) {
  write_cache(model_catalog::catalogue(std::string(kOld), {row("mistral", "a")}));
  struct Case {
    std::uint64_t hours_ago;
    bool runs;
  };
  // The order matters, because both cases share one cache. The 12-hour case must leave it as it
  // was; had the 25-hour case gone first, "b" would already be cached and the skipped run would
  // return it.
  for (auto [hours, runs] : {Case{12, false}, Case{25, true}}) {
    SCOPED_TRACE(hours);
    model_catalog::SyncState state;
    // Counted back from the present, so the test does not depend on the date: 12 hours is 43200
    // seconds, inside the day of 86400, and 25 hours is 90000, outside it.
    state.last_synced_at = model_catalog::iso_from_unix_seconds(model_catalog::unix_now_seconds() - hours * 3600);
    ASSERT_TRUE(model_catalog::save_sync_state(data(), state));
    const auto before = cache_text();
    SyncOptions options;
    options.fetchers["mistral"] = answers({row("mistral", "b")});
    auto c = full(options, /*force=*/false);
    // A run skipped by the window is a success too and still returns a catalogue; only the rows,
    // the file and the saved time tell the cases apart.
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(find(*c, "mistral", "b") != nullptr, runs);
    EXPECT_EQ(cache_text() == before, !runs);
    EXPECT_EQ(model_catalog::load_sync_state(data()).last_synced_at == state.last_synced_at, !runs);
  }
}

TEST_F(SyncRun, MergeGuardFillsOnlyMissingLimits) {
  write_cache(model_catalog::catalogue(std::string(kOld), {limited("mistral", "large", 32000, 8000),
                                                           limited("mistral", "small", 16000, 8192)}));
  SyncOptions options;
  options.fetchers["mistral"] = answers({limited("mistral", "large", 128000, {}), limited("mistral", "small", {}, 4096),
                                         limited("mistral", "new", {}, {})});
  auto c = full(options);
  ASSERT_TRUE(c) << c.error();
  struct Want {
    std::string model;
    std::optional<std::uint64_t> context, output;
  };
  // For "large" the fresh context 128000 replaces 32000, and the missing output is filled with the
  // old 8000. For "small" the old context 16000 stays, while the fresh output 4096 wins although
  // it is lower than 8192. "new" has no older row to draw on, so its limits stay absent.
  for (const auto& w : {Want{"large", 128000, 8000}, Want{"small", 16000, 4096}, Want{"new", {}, {}}}) {
    SCOPED_TRACE(w.model);
    auto* m = find(*c, "mistral", w.model);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->context_window, w.context);
    EXPECT_EQ(m->max_output_tokens, w.output);
  }
  EXPECT_EQ(model_catalog::load_sync_state(data()).sources["mistral"].status, "ok");
}

TEST_F(SyncRun, NoUsableAnswerKeepsThePreviousRows) {
  std::vector<CatalogModel> before;
  for (int i = 0; i < 3; ++i) before.push_back(limited("fal-ai", "f" + std::to_string(i), 1000, {}));
  before.push_back(limited("venice", "v", 2000, {}));
  before.push_back(limited("venice", "v", 3000, {}));  // a duplicate pair: the last copy is kept once
  before.push_back(limited("neuralwatt", "n", 4000, {}));
  write_cache(model_catalog::catalogue(std::string(kOld), before));
  SyncOptions options;
  options.fetchers["fal-ai"] = fails("HTTP 503");
  options.fetchers["venice"] = fails("connection refused");
  options.fetchers["neuralwatt"] = answers({});  // an empty list is no answer
  auto c = full(options);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(rows_of(*c, "fal-ai"), 3u);
  ASSERT_EQ(rows_of(*c, "venice"), 1u);
  // The second cached copy of "v" has 3000 and the first 2000, so this shows which of the two
  // survived.
  EXPECT_EQ(find(*c, "venice", "v")->context_window, 3000u);
  EXPECT_EQ(rows_of(*c, "neuralwatt"), 1u);
  auto state = model_catalog::load_sync_state(data());
  EXPECT_EQ(state.sources["fal-ai"].status, "error: HTTP 503");
  // Without an answer the count is that of the rows kept from before, here the three cached ones.
  EXPECT_EQ(state.sources["fal-ai"].model_count, 3u);
  EXPECT_EQ(state.sources["venice"].status, "fallback: connection refused");
  EXPECT_EQ(state.sources["venice"].model_count, 1u);
  EXPECT_EQ(state.sources["neuralwatt"].status, std::string("fallback: ") + std::string(kNoModelsListed));
  // The kept rows must reach the file as well, or the next run would start without them.
  EXPECT_EQ(cached().models.size(), c->models.size());
}

TEST_F(SyncRun, ShippedRowsStandInWhenTheCacheHasNone) {
  // The shipped copy is dated earlier than the cache, yet its tensorx row is taken, because the
  // choice is made per provider: the cache has mistral rows but none for tensorx.
  write_bundled(model_catalog::catalogue("2025-01-01T00:00:00Z", {limited("tensorx", "t", 65536, 4096)}));
  write_cache(model_catalog::catalogue(std::string(kOld), {row("mistral", "a")}));
  auto c = full({});
  ASSERT_TRUE(c) << c.error();
  auto* t = find(*c, "tensorx", "t");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->context_window, 65536u);
  EXPECT_EQ(find(*c, "mistral", "a") != nullptr, true);
}

TEST_F(SyncRun, PartialListIsMergedAndReportedAsPartial) {
  write_cache(model_catalog::catalogue(std::string(kOld), {limited("venice", "a", 1, {}), limited("venice", "b", 2, {})}));
  SyncOptions options;
  // The list broke off after "a" and "c". A row missing from a partial list may still exist, so
  // "b" has to stay, whereas a complete list would have removed it.
  options.fetchers["venice"] = answers({limited("venice", "a", 10, {}), limited("venice", "c", 30, {})}, "page 2: HTTP 500");
  auto c = full(options);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(find(*c, "venice", "a")->context_window, 10u);
  EXPECT_EQ(find(*c, "venice", "b")->context_window, 2u);
  EXPECT_NE(find(*c, "venice", "c"), nullptr);
  auto state = model_catalog::load_sync_state(data());
  EXPECT_EQ(state.sources["venice"].status, "partial: page 2: HTTP 500");
  // Three venice rows are in the catalogue, but the count covers the two that were fetched and
  // leaves out the kept "b".
  EXPECT_EQ(state.sources["venice"].model_count, 2u);
}

TEST_F(SyncRun, CuratedRowsFillGapsAndDoNotCount) {
  SyncOptions options;
  // The second member supplies curated rows. scribe_v1 is in both lists and appears once;
  // scribe_v2 is added from the curated side. That makes two rows but a count of one, since only
  // the fetched list is counted.
  options.fetchers["elevenlabs"] = {
      [](const FetchContext&) -> FetchResult { return FetchedModels{{row("elevenlabs", "scribe_v1")}, {}}; },
      [] { return std::vector<CatalogModel>{row("elevenlabs", "scribe_v1"), row("elevenlabs", "scribe_v2")}; }};
  auto c = full(options);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(rows_of(*c, "elevenlabs"), 2u);
  EXPECT_EQ(model_catalog::load_sync_state(data()).sources["elevenlabs"].model_count, 1u);
}

TEST_F(SyncRun, SupersededProvidersGoAndOtherRowsStay) {
  auto before = model_catalog::catalogue(std::string(kOld), {row("openai", "gpt"), row("local", "llama"),
                                                             row("anthropic", "c"), row("acme", "x")});
  // Cleared so that the table holds exactly the two entries set below: one that has to go and one
  // whose edited label has to survive. venice is left out on purpose and must come back from the
  // default table.
  before.providers.clear();
  before.providers["openai"] = {"OpenAI", "w", "api", "b", "openai"};
  before.providers["mistral"] = {"Edited", "w", "api", "b", "mistral"};
  write_cache(before);
  auto c = full({});
  ASSERT_TRUE(c) << c.error();
  std::vector<std::string> want = {"local:llama", "acme:x"};
  EXPECT_EQ(model_catalog::keys_of(*c), want);
  EXPECT_FALSE(c->providers.contains("openai"));
  EXPECT_EQ(c->providers.at("mistral").label, "Edited");
  EXPECT_EQ(c->providers.at("venice").label, default_providers().at("venice").label);
  EXPECT_EQ(c->models[0].capability_entries.size(), 1u);
}

// Providers whose lists are no longer fetched keep what the shipped copy lists of them (and the
// entry the catalogue had); what a run takes out is reported per provider with its reason.
TEST_F(SyncRun, ShippedRowsOfUnfetchedProvidersStayAndRemovalsAreReported) {
  auto shipped = model_catalog::catalogue(std::string(kOld), {row("openai", "kept"), row("anthropic", "c")});
  shipped.providers["openai"] = {"OpenAI (shipped)", "w", "api", "https://shipped.example/v1", "openai"};
  shipped.providers["anthropic"] = {"Anthropic", "w", "api", "https://a.example", "anthropic"};
  write_bundled(shipped);
  // The openai rows are split up by other providers. The report has to gather "old" and "older"
  // under one entry, placed where the provider's first removed row stood, which puts openai ahead
  // of mistral.
  auto before = model_catalog::catalogue(std::string(kOld), {row("openai", "kept"), row("openai", "old"),
                                                             row("mistral", "stays"), row("mistral", "gone"),
                                                             row("custom/acme", "dropped"), row("xai", "grok"),
                                                             row("openai", "older")});
  // The URL and label differ from the shipped entry, so the checks below can tell which of the two
  // was kept and reported.
  before.providers["openai"] = {"OpenAI", "w", "api", "https://cache.example/v1", "openai"};
  write_cache(before);
  std::vector<model_catalog::RemovedModels> removed;
  // Tells a callback that was never called from one that was called with an empty list.
  bool reported = false;
  SyncOptions options;
  options.fetchers["mistral"] = answers({row("mistral", "stays")});
  options.removed = [&](std::vector<model_catalog::RemovedModels> r) {
    removed = std::move(r);
    reported = true;
  };
  auto c = full(options);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(reported);
  EXPECT_NE(find(*c, "openai", "kept"), nullptr);
  EXPECT_NE(find(*c, "anthropic", "c"), nullptr) << "a shipped provider the cache lacked comes back";
  EXPECT_EQ(c->providers.at("openai").label, "OpenAI") << "the entry the catalogue had is kept";
  EXPECT_EQ(c->providers.at("anthropic").label, "Anthropic");
  EXPECT_FALSE(c->providers.contains("xai"));

  struct Want {
    std::string provider, label, reason;
    std::optional<std::string> base_url;
    std::vector<std::string> models;
  };
  // The reason follows from how a row was lost: its provider is no longer fetched, a complete
  // fresh list lacks it, or the custom inventory does not hold it. xai and custom/acme are
  // reported with their id as the label and without a base URL.
  const std::vector<Want> want = {
      {"openai", "OpenAI", "provider_superseded", "https://cache.example/v1", {"old", "older"}},
      {"mistral", "Mistral", "no_longer_listed", "https://api.mistral.ai/v1", {"gone"}},
      {"custom/acme", "custom/acme", "custom_model_removed", std::nullopt, {"dropped"}},
      {"xai", "xai", "provider_superseded", std::nullopt, {"grok"}},
  };
  ASSERT_EQ(removed.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].provider);
    EXPECT_EQ(removed[i].provider_id, want[i].provider);
    EXPECT_EQ(removed[i].label, want[i].label);
    EXPECT_EQ(removed[i].reason, want[i].reason);
    EXPECT_EQ(removed[i].base_url, want[i].base_url);
    EXPECT_EQ(removed[i].model_ids, want[i].models);
  }

  // Nothing more to take out on the next run.
  options.removed = [&](std::vector<model_catalog::RemovedModels> r) { removed = std::move(r); };
  ASSERT_TRUE(full(options));
  EXPECT_TRUE(removed.empty());
}

// A model of the user's own under a provider the run neither refreshes nor drops is listed once,
// run after run.
TEST_F(SyncRun, OwnModelsOfAnyProviderAreListedOnce) {
  // Three different paths: acme is unknown to the run, mistral is one of the default providers,
  // and openai is superseded. A model of the user's own must survive in all three.
  write_custom({row("acme", "own"), row("mistral", "own"), row("openai", "own")});
  // From the second run on, the cache already holds these rows while the inventory offers them
  // again, so a merge that merely appended would show up here as a count of two.
  for (int run = 0; run < 3; ++run) {
    auto c = full({});
    ASSERT_TRUE(c) << c.error();
    for (const char* provider : {"acme", "mistral", "openai"}) EXPECT_EQ(rows_of(*c, provider), 1u) << provider << run;
  }
}

TEST_F(SyncRun, CustomRowsAppearOnceAndLeaveWithTheirModels) {
  write_custom({row("custom/acme", "one"), row("custom/acme", "two")});
  for (int run = 0; run < 2; ++run) {
    auto c = full({});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(rows_of(*c, "custom/acme"), 2u) << run;
  }
  // The cached catalogue still lists both rows at this point; it is the emptied inventory that
  // makes the next run drop them.
  write_custom({});
  auto c = full({});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(rows_of(*c, "custom/acme"), 0u);
}

TEST_F(SyncRun, SingleProviderFailureChangesNothing) {
  write_cache(model_catalog::catalogue(std::string(kOld), {row("deepseek", "chat"), row("local", "l"), row("acme", "x")}));
  const auto before = cache_text();
  SyncOptions options;
  options.fetchers["deepseek"] = fails("DeepSeek API key not configured");
  auto done = sync_provider_models(data(), resources(), "deepseek", options);
  ASSERT_FALSE(done);
  // The fetcher's text comes back unchanged, without the "error:" or "fallback:" prefix that a
  // full run puts in the sync state.
  EXPECT_EQ(done.error(), "DeepSeek API key not configured");
  EXPECT_EQ(cache_text(), before);
}

TEST_F(SyncRun, SingleProviderReplacesOnlyItsRows) {
  write_cache(model_catalog::catalogue(std::string(kOld), {row("deepseek", "old"), row("local", "l"), row("acme", "x"),
                                                           row("custom/gone", "g")}));
  write_custom({row("custom/acme", "c")});
  model_catalog::SyncState state;
  state.last_synced_at = std::string(kOld);
  ASSERT_TRUE(model_catalog::save_sync_state(data(), state));
  SyncOptions options;
  options.fetchers["deepseek"] = answers({row("deepseek", "new")});
  ASSERT_TRUE(sync_provider_models(data(), resources(), "deepseek", options));
  // The kept rows come first in their old order, then the fetched ones, then the custom ones.
  // custom/gone disappears because custom rows are taken anew from the inventory, even when a
  // single provider is synced.
  std::vector<std::string> want = {"local:l", "acme:x", "deepseek:new", "custom/acme:c"};
  EXPECT_EQ(model_catalog::keys_of(cached()), want);
  // The last sync time belongs to full runs. If a single run moved it, the next unforced full run
  // would be put off although the other providers had not been refreshed.
  EXPECT_EQ(model_catalog::load_sync_state(data()).last_synced_at, std::string(kOld));
}

TEST_F(SyncRun, SingleProviderPartialIsSavedAndAnswered) {
  write_cache(model_catalog::catalogue(std::string(kOld), {row("z-ai", "a"), row("z-ai", "b")}));
  SyncOptions options;
  options.fetchers["z-ai"] = answers({row("z-ai", "a")}, "timed out");
  auto done = sync_provider_models(data(), resources(), "z-ai", options);
  // A partial list counts as an error for the caller even though its rows are saved. The row count
  // below shows that "b" was kept in the cache.
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("timed out"), std::string::npos);
  EXPECT_EQ(rows_of(cached(), "z-ai"), 2u);
}

TEST_F(SyncRun, SingleProviderRefusesAnUnknownIdAndReportsAFailedSave) {
  auto unknown = sync_provider_models(data(), resources(), "openai", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown provider_id: openai. Only default providers are supported.");
  // The refusal comes before anything is written, so not even the folder has been made.
  EXPECT_FALSE(fs::exists(data() / "system"));

  write_cache(model_catalog::catalogue(std::string(kOld), {row("mistral", "a")}));
  SyncOptions options;
  // The cache's place turns into a folder during the fetch, so the save cannot replace it.
  options.fetchers["mistral"] = {[this](const FetchContext&) -> FetchResult {
                                   // The file has to go first, because a folder cannot be created
                                   // under a path that is still a file. The cache was already
                                   // loaded when the fetcher runs, so it is the save that meets
                                   // the folder.
                                   fs::remove(cache_file());
                                   fs::create_directories(cache_file() / "blocked");
                                   return FetchedModels{{row("mistral", "b")}, {}};
                                 },
                                 {}};
  auto saved = sync_provider_models(data(), resources(), "mistral", options);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("Write catalog"), std::string::npos) << saved.error();
}

TEST_F(SyncRun, OneRunAtATime) {
  std::optional<Status> inner_single;
  std::optional<Result<ModelCatalog>> inner_full;
  SyncOptions options;
  // This fetcher runs while the outer run holds the lock. The inner calls must return at once: if
  // they waited for the lock, they would wait for a run that is itself waiting for this fetcher.
  options.fetchers["fal-ai"] = {[&](const FetchContext&) -> FetchResult {
                                  inner_full = sync_catalog(data(), resources(), true, {});
                                  inner_single = sync_provider_models(data(), resources(), "mistral", {});
                                  return FetchedModels{{row("fal-ai", "f")}, {}};
                                },
                                {}};
  ASSERT_TRUE(full(options));
  // Makes sure the fetcher really ran before the two optionals are read.
  ASSERT_TRUE(inner_full && inner_single);
  EXPECT_EQ(inner_full->error(), kSyncBusy);
  EXPECT_EQ(inner_single->error(), kSyncBusy);
  EXPECT_TRUE(full({}));  // the lock is free again
}

TEST_F(SyncRun, CancelledRunWritesNothing) {
  write_cache(model_catalog::catalogue(std::string(kOld), {row("venice", "v")}));
  const auto before = cache_text();
  std::stop_source stop;
  std::vector<std::string> steps;
  SyncOptions options;
  options.stop = stop.get_token();
  options.progress = [&](std::size_t, std::size_t, std::string_view id) { steps.emplace_back(id); };
  options.fetchers["neuralwatt"] = {[&](const FetchContext& ctx) -> FetchResult {
                                      // The stop arrives in the middle of a fetch. The fetcher
                                      // sees it through its context, and the run then ends as
                                      // cancelled instead of treating "stopped" as one more failed
                                      // provider.
                                      stop.request_stop();
                                      EXPECT_TRUE(ctx.stop.stop_requested());
                                      return fail("stopped");
                                    },
                                    {}};
  auto c = full(options);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), kSyncCancelled);
  // Progress names a provider before its fetch, so the list ends with the one that was stopped and
  // no later provider was begun.
  EXPECT_EQ(steps, (std::vector<std::string>{"fal-ai", "neuralwatt"}));
  EXPECT_EQ(cache_text(), before);
  EXPECT_FALSE(fs::exists(model_catalog::sync_state_path(data())));
}

TEST_F(SyncRun, RunOutOfTimeKeepsRowsWithoutFetching) {
  write_cache(model_catalog::catalogue(std::string(kOld), {row("mistral", "m")}));
  bool called = false;
  SyncOptions options;
  // With a limit of zero the time is up before mistral's turn. Unlike a cancelled run, this one
  // succeeds: it keeps the old rows and records why the provider was skipped.
  options.run_limit = std::chrono::seconds(0);
  options.fetchers["mistral"] = {[&](const FetchContext&) -> FetchResult {
                                   called = true;
                                   return FetchedModels{};
                                 },
                                 {}};
  auto c = full(options);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(called);
  EXPECT_NE(find(*c, "mistral", "m"), nullptr);
  EXPECT_EQ(model_catalog::load_sync_state(data()).sources["mistral"].status,
            std::string("skipped: ") + std::string(kSyncOutOfTime));
}

TEST_F(SyncRun, UnreadableCatalogueFailsBothRunsUntouched) {
  // A cache that cannot be parsed is an error for both kinds of run, whereas a missing one is
  // simply an empty start. The failed full run records no sync state.
  testing::write_file(cache_file(), "{not json");
  auto c = full({});
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().starts_with("Parse cached catalog: ")) << c.error();
  EXPECT_FALSE(fs::exists(model_catalog::sync_state_path(data())));
  auto single = sync_provider_models(data(), resources(), "mistral", {});
  ASSERT_FALSE(single);
  EXPECT_TRUE(single.error().starts_with("Parse cached catalog: "));
}

TEST(SyncTimestamps, TsFromUnix) {
  struct Case {
    std::optional<std::uint64_t> in;
    std::optional<std::string> want;
  };
  // Zero is treated like a missing time, while 1 is already a valid one. 951782400 falls on 29
  // February 2000, a leap day in a century year divisible by 400.
  for (const auto& c : {Case{{}, {}}, Case{0, {}}, Case{1, "1970-01-01T00:00:01Z"}, Case{951782400, "2000-02-29T00:00:00Z"},
                        Case{1700000000, "2023-11-14T22:13:20Z"}}) {
    EXPECT_EQ(ts_from_unix(c.in), c.want);
  }
}

TEST(SyncProviders, DefaultTable) {
  auto table = default_providers();
  std::vector<std::string> ids;
  for (const auto& [id, p] : table) {
    ids.push_back(id);
    EXPECT_EQ(p.type, "api");
    EXPECT_EQ(p.key_scope, id);
    EXPECT_TRUE(p.base_url.starts_with("https://") && !p.base_url.ends_with("/")) << id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "elevenlabs", "fal-ai", "mistral", "neuralwatt", "tensorx",
                                           "venice", "z-ai"}));
  // The lookup is exact: neither another letter case nor a "custom/" prefix makes an id count as a
  // default provider.
  EXPECT_FALSE(is_default_provider("Mistral"));
  EXPECT_FALSE(is_default_provider("custom/mistral"));
}

}  // namespace
}  // namespace quillmere::catalog_sync
