#include "catalog_sync/installed.h"

#include <gtest/gtest.h>

#include "jobs/job_registry.h"
#include "model_catalog/catalog_fixture.h"

namespace quillmere::catalog_sync {
namespace {

std::optional<jobs::JobSnapshot> last_sync_job() {
  std::optional<jobs::JobSnapshot> found;
  for (auto& j : jobs::job_registry().list())
    if (j.kind == kSyncJobKind) found = j;
  return found;
}

class JobSyncTest : public model_catalog::CatalogFixture {};

TEST_F(JobSyncTest, ARunIsAJobWithProgressAndAnEnd) {
  FetcherTable fetchers;
  fetchers["venice"] = {[](const FetchContext&) -> FetchResult {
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

  auto single = sync->sync_provider_models(data(), resources(), "deepseek");
  ASSERT_FALSE(single);
  job = last_sync_job();
  EXPECT_EQ(job->state, jobs::JobState::kFailed);
  EXPECT_EQ(job->error, single.error());
}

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
  EXPECT_EQ(c.error(), kSyncCancelled);
  EXPECT_EQ(last_sync_job()->state, jobs::JobState::kCancelled);
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
}

}  // namespace
}  // namespace quillmere::catalog_sync
