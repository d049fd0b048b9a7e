// The job registry: a job's life as the page sees it (list and "job-progress" events), its
// throttled progress, and cancel through the cancel registry from each side.
#include "jobs/job_registry.h"

#include <gtest/gtest.h>

#include "app/event_catalog.h"
#include "app/headless_app_handle.h"

namespace quillmere::jobs {
namespace {

using Clock = std::chrono::steady_clock;

class JobRegistryTest : public ::testing::Test {
 protected:
  // The registry reads time through this lambda, so a test moves time by changing now_ and need
  // not sleep. The lambda captures the fixture, and registry_ is declared after now_ and so is
  // destroyed before it.
  JobRegistryTest() {
    registry_.set_clock_for_tests([this] { return now_; });
  }
  // Copies out the payloads in the order they were sent, checking on the way that each is a
  // job-progress event whose payload fits the catalog. The checks are EXPECT because gtest's
  // ASSERT needs a function returning void.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : handle_->records()) {
      EXPECT_EQ(r.event, "job-progress");
      EXPECT_TRUE(app::payload_fits_catalog(r.event, r.payload)) << r.payload;
      out.push_back(r.payload);
    }
    return out;
  }

  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
  JobRegistry registry_;
};

TEST_F(JobRegistryTest, LifeOfAJobAsThePageSeesIt) {
  Job job = registry_.start("download", handle_);
  const std::string id = job.id();
  job.progress(10, 100);  // within 250 ms of the start: recorded, not sent
  now_ += std::chrono::milliseconds(100);
  job.progress(20, 100);
  // The throttle holds back events, not state: find already gives 20 though the page has been sent
  // nothing since the start event.
  EXPECT_EQ(registry_.find(id)->done, 20u);
  now_ += std::chrono::milliseconds(200);
  job.progress(30, 100);  // 300 ms after the start event
  now_ += std::chrono::milliseconds(10);
  // Held back as well, 10 ms after the last event, but its values are not lost: the end event is
  // sent despite the throttle and carries done 40 with a null total.
  job.progress(40, std::nullopt);
  job.succeed();
  job.fail("too late");  // an ended job stays as it ended

  const auto sent = events();
  // The start, the update at 300 ms and the end. The updates at 0, 100 and 310 ms sent nothing,
  // and neither did the late fail.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (nlohmann::json{{"id", id}, {"kind", "download"}, {"state", "running"}, {"done", 0},
                                     {"total", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(sent[1]["done"], 30);
  EXPECT_EQ(sent[1]["total"], 100);
  EXPECT_EQ(sent[2]["state"], "done");
  EXPECT_EQ(sent[2]["done"], 40);
  EXPECT_EQ(sent[2]["total"], nullptr);
  EXPECT_EQ(registry_.list(), (std::vector<JobSnapshot>{{id, "download", JobState::kDone, 40, std::nullopt, std::nullopt}}));
}

// However the stop reaches the job, the work sees its token fire and the job ends cancelled.
TEST_F(JobRegistryTest, CancelReachesTheJobFromEverySide) {
  struct Case {
    std::string name;
    // Returns whether the cancel reports that it reached the job. The last argument is the signal
    // given to start, standing for the page's call.
    std::function<bool(JobRegistry&, const std::string& id, app::StopSignal& call)> cancel;
  };
  const std::vector<Case> cases = {
      {"the registry's cancel", [](JobRegistry& r, const std::string& id, app::StopSignal&) { return r.cancel(id); }},
      {"the cancel registry by name",
       [](JobRegistry&, const std::string& id, app::StopSignal&) {
         // The cancel registry returns how many entries it stopped, so 1 means this job alone was
         // registered under the kind and id.
         return app::cancel_registry().cancel(kJobCancelKind, id) == 1;
       }},
      {"the page aborting the call that started it",
       [](JobRegistry&, const std::string&, app::StopSignal& call) {
         call.stop(app::StopReason::Aborted);
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = std::make_shared<app::StopSignal>();
    Job job = registry_.start("install", handle_, call);
    EXPECT_FALSE(job.stop_requested());
    EXPECT_TRUE(c.cancel(registry_, job.id(), *call));
    EXPECT_TRUE(job.stop_token().stop_requested());
    // The work reports its stop through fail, as it would an error. Since a stop was requested
    // first, the state becomes cancelled instead of failed, and the message is kept.
    job.fail("Install cancelled");
    const JobSnapshot s = *registry_.find(job.id());
    EXPECT_EQ(s.state, JobState::kCancelled);
    EXPECT_EQ(s.error, "Install cancelled");
    EXPECT_FALSE(registry_.cancel(job.id()));  // no longer running
  }
  EXPECT_FALSE(registry_.cancel("job-no-such"));
}

TEST_F(JobRegistryTest, FailureAndAJobDroppedWithoutAnEnd) {
  std::string failed_id, dropped_id;
  {
    Job failed = registry_.start("export", handle_);
    failed_id = failed.id();
    failed.fail("disk full");
    // A null handle means no page to send events to; the job's state is still recorded.
    Job dropped = registry_.start("export", nullptr);
    dropped_id = dropped.id();
    Job moved = std::move(dropped);  // the moved-from handle ends nothing
    // Still running although dropped has been moved from. The end of this block destroys moved,
    // and that is what fails the job with the registry's own message.
    EXPECT_EQ(registry_.find(dropped_id)->state, JobState::kRunning);
  }
  EXPECT_EQ(registry_.find(failed_id)->state, JobState::kFailed);
  EXPECT_EQ(registry_.find(failed_id)->error, "disk full");
  EXPECT_EQ(registry_.find(dropped_id)->state, JobState::kFailed);
  EXPECT_EQ(registry_.find(dropped_id)->error, "the job ended without a result");
  EXPECT_EQ(app::cancel_registry().cancel(kJobCancelKind, failed_id), 0u);  // withdrawn at its end
}

TEST(JobRegistryKeep, OldFinishedJobsLeaveTheListRunningOnesStay) {
  // Keeps two finished jobs. With one running and four finished, finished[0] and finished[1] leave
  // the list; the running job stays although it is the oldest, and does not count towards the two.
  JobRegistry registry(2);
  Job running = registry.start("download", nullptr);
  std::vector<std::string> finished;
  for (int i = 0; i < 4; ++i) {
    Job j = registry.start("download", nullptr);
    finished.push_back(j.id());
    j.succeed();
  }
  std::vector<std::string> listed;
  for (const auto& s : registry.list()) listed.push_back(s.id);
  EXPECT_EQ(listed, (std::vector<std::string>{running.id(), finished[2], finished[3]}));
}

}  // namespace
}  // namespace quillmere::jobs
