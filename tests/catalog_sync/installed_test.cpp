/*
 * Runs catalog syncs as jobs and checks them from three sides: the job registry, the progress
 * events sent to a page, and the catalog and state that result. The early tests put lambdas into a
 * FetcherTable; these execute in the middle of a run, so they can look at the job or stop it
 * there. The later ones use the built fetchers, whose hosts come from a settings file in the data
 * directory, pointed at a loopback provider or made unusable.
 */
#include "catalog_sync/installed.h"

#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "fetch_fixture.h"
#include "jobs/job_registry.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/catalog_fixture.h"

namespace quillmere::catalog_sync {
namespace {

// Each match overwrites the one before, so after two runs the sync job listed last is returned.
// Gives nullopt when there is none.
std::optional<jobs::JobSnapshot> last_sync_job() {
  std::optional<jobs::JobSnapshot> found;
  for (auto& j : jobs::job_registry().list())
    if (j.kind == kSyncJobKind) found = j;
  return found;
}

class JobSyncTest : public model_catalog::CatalogFixture {};

// Venice is the sole provider with a fetcher, yet the run counts eight steps and ends as done: in
// a full sync, a provider without a fetcher is passed over.
TEST_F(JobSyncTest, ARunIsAJobWithProgressAndAnEnd) {
  FetcherTable fetchers;
  fetchers["venice"] = {[](const FetchContext&) -> FetchResult {
                          // Called from within the run, which is the moment when the job must show
                          // as running with part of its steps behind it.
                          auto job = last_sync_job();
                          EXPECT_TRUE(job && job->state == jobs::JobState::kRunning);
                          EXPECT_EQ(job->total, 8u);
                          EXPECT_EQ(job->done, 2u);  // fal-ai and neuralwatt went before
                          return FetchedModels{{model_catalog::row("venice", "v")}, {}};
                        },
                        {}};
  auto sync = make_job_sync(fetchers);
  auto c = sync->sync_catalog(data(), resources(), true);
  ASSERT_TRUE(c) << c.error();
  auto job = last_sync_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, jobs::JobState::kDone);
  EXPECT_EQ(job->done, 8u);

  // Asked for by itself, a provider without a fetcher is a failure. The call starts a job of its
  // own, so last_sync_job has to be read again.
  auto single = sync->sync_provider_models(data(), resources(), "deepseek");
  ASSERT_FALSE(single);
  job = last_sync_job();
  EXPECT_EQ(job->state, jobs::JobState::kFailed);
  // The caller and the job registry must tell the same reason.
  EXPECT_EQ(job->error, single.error());
}

// The cancel is issued from inside the first fetcher, so the run is certain to be under way. It
// has to show on the context's stop token before cancel returns to the fetcher.
TEST_F(JobSyncTest, CancellingTheJobStopsTheRun) {
  FetcherTable fetchers;
  fetchers["fal-ai"] = {[](const FetchContext& context) -> FetchResult {
                          auto job = last_sync_job();
                          EXPECT_TRUE(job && jobs::job_registry().cancel(job->id));
                          EXPECT_TRUE(context.stop.stop_requested());
                          return fail("stopped");
                        },
                        {}};
  auto c = make_job_sync(fetchers)->sync_catalog(data(), resources(), true);
  ASSERT_FALSE(c);
  // The fetcher's own "stopped" is not passed on; a cancelled run reports the cancellation
  // whatever the fetcher said.
  EXPECT_EQ(c.error(), kSyncCancelled);
  EXPECT_EQ(last_sync_job()->state, jobs::JobState::kCancelled);
  // A cancelled run must leave no cache file behind.
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

// The run's progress goes to the asking page, and the page aborting its call stops the run.
TEST_F(JobSyncTest, ProgressReachesThePageAndItsAbortStopsTheRun) {
  auto page = std::make_shared<app::HeadlessAppHandle>();
  auto call_stop = std::make_shared<app::StopSignal>();
  FetcherTable fetchers;
  fetchers["venice"] = {[&](const FetchContext& context) -> FetchResult {
                          // Aborting the page's call reaches the fetcher through the same token as
                          // cancelling the job does.
                          call_stop->stop(app::StopReason::Aborted);
                          EXPECT_TRUE(context.stop.stop_requested());
                          return fail("stopped");
                        },
                        {}};
  // Fal-ai goes before venice, so the run already holds a row when the abort comes, and must still
  // end as cancelled.
  fetchers["fal-ai"] = {[](const FetchContext&) -> FetchResult {
                          return FetchedModels{{model_catalog::row("fal-ai", "f")}, {}};
                        },
                        {}};
  auto sync = make_job_sync(fetchers);
  auto stopped = sync->sync_catalog(data(), resources(), true, {page, call_stop});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kSyncCancelled);

  std::vector<std::string> states;
  for (const auto& r : page->records()) {
    ASSERT_EQ(r.event, "job-progress");
    EXPECT_EQ(r.payload["kind"], std::string(kSyncJobKind));
    states.push_back(r.payload["state"].get<std::string>());
  }
  // At least a start and an end are required; the number of progress events between them is left
  // open.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front(), "running");
  EXPECT_EQ(states.back(), "cancelled");

  // A whole run reports its last step and its end to the page.
  auto whole = std::make_shared<app::HeadlessAppHandle>();
  // Takes out the fetcher that aborts, so this run can reach its end. The null in place of a
  // signal means the page has no way to stop it.
  fetchers.erase("venice");
  ASSERT_TRUE(make_job_sync(fetchers)->sync_catalog(data(), resources(), true, {whole, nullptr}));
  const auto last = whole->records().back().payload;
  EXPECT_EQ(last["state"], "done");
  EXPECT_EQ(last["done"], 8);
  EXPECT_EQ(last["total"], 8);
}

// The built fetchers against one loopback provider that the hosts setting names for every
// provider: what each answers, and what the run makes of it.
TEST_F(JobSyncTest, TheBuiltFetchersGoWhereTheHostsSettingSays) {
  testing::RoutedProvider provider;
  const std::string host = provider.endpoint().api_host;
  std::string hosts = "{";
  // The text starts as "{", so its size exceeds 1 from the second entry on, which is when a comma
  // is needed: {"a":"h","b":"h"}.
  for (auto id : model_catalog::kSyncDefaultProviders) hosts += fmt::format(R"({}"{}":"{}")", hosts.size() > 1 ? "," : "", id, host);
  quillmere::testing::write_file(fetcher_hosts_file(data()), hosts + "}");
  quillmere::testing::ScopedEnv tx_key("TENSORX_API_KEY", "tx");
  // Without a key the ElevenLabs request carries no authorization header, and that is how the
  // shared /v1/models route below tells it from TensorX.
  quillmere::testing::ScopedEnv el_key("ELEVENLABS_API_KEY", std::nullopt);
  provider.on("/v1/models", [](const quillmere::testing::RecordedRequest& r) {
    // TensorX asks with its key; ElevenLabs' public list is down.
    if (r.header("authorization")) return quillmere::testing::Reply::json(200, R"({"data":[{"id":"chatterbox-turbo"}]})");
    return quillmere::testing::Reply::json(503, "{}");
  });
  provider.on("/v1/model/info", 200, R"({"data":[{"model_name":"chatterbox-turbo","model_info":{"mode":"audio_speech"}}]})");
  provider.on("/v1/models?limit=50&status=active", 200,
              R"({"models":[{"endpoint_id":"fal-ai/flux","metadata":{"category":"text-to-image"}}]})");
  // This shipped row is what must remain when ElevenLabs cannot be asked.
  auto shipped = model_catalog::catalogue("2026-01-01T00:00:00Z", {model_catalog::row("elevenlabs", "eleven_v3")});
  write_bundled(shipped);

  auto c = make_job_sync(settings_fetchers())->sync_catalog(data(), resources(), true);
  ASSERT_TRUE(c) << c.error();
  auto keys = model_catalog::keys_of(*c);
  auto has = [&](const std::string& k) { return std::ranges::find(keys, k) != keys.end(); };
  EXPECT_TRUE(has("fal-ai:fal-ai/flux"));
  EXPECT_TRUE(has("tensorx:chatterbox-turbo"));
  EXPECT_TRUE(has("tensorx:Systran/faster-whisper-large-v3"));  // the curated row the list lacked
  // The model is in both the list and the info answer, and must still end up as a single row.
  EXPECT_EQ(std::ranges::count(keys, "tensorx:chatterbox-turbo"), 1);
  // ElevenLabs gave no answer: its shipped row stays and no Scribe rows come without a list.
  EXPECT_TRUE(has("elevenlabs:eleven_v3"));
  EXPECT_FALSE(has("elevenlabs:scribe_v3"));
  auto state = model_catalog::load_sync_state(data());
  // One provider failing does not fail the run; its reason is kept in the saved state, next to the
  // "ok" of those that answered.
  EXPECT_TRUE(state.sources["elevenlabs"].status.starts_with("skipped: ElevenLabs fetch: HTTP 503"))
      << state.sources["elevenlabs"].status;
  EXPECT_EQ(state.sources["tensorx"].status, "ok");
}

// Without a settings file the default hosts apply. A file that names one provider changes that one
// and leaves the others at their defaults.
TEST_F(JobSyncTest, HostsSettings) {
  auto defaults = load_fetcher_hosts(data());
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->mistral.api_host, "https://api.mistral.ai");
  EXPECT_EQ(defaults->fal_ai.api_host, default_fetcher_hosts().fal_ai.api_host);

  quillmere::testing::write_file(fetcher_hosts_file(data()), R"({"z-ai":"http://127.0.0.1:9"})");
  auto some = load_fetcher_hosts(data());
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(some->z_ai.api_host, "http://127.0.0.1:9");
  EXPECT_EQ(some->venice.api_host, "https://api.venice.ai");

  // An unusable settings file fails the run instead of sending keys to the live hosts unasked.
  quillmere::testing::write_file(fetcher_hosts_file(data()), R"({"z-ai":7})");
  EXPECT_FALSE(load_fetcher_hosts(data()));
  // Setting up the sync succeeds even with the bad file; the problem comes out as the error of the
  // run.
  auto run = make_job_sync(settings_fetchers())->sync_provider_models(data(), resources(), "z-ai");
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().find("is unusable"), std::string::npos) << run.error();
}

}  // namespace
}  // namespace quillmere::catalog_sync
