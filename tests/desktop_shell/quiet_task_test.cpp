// The task run once calls pause: a burst of activity runs it once, after the quiet period that
// follows the burst's last activity, and a later burst runs it again.
//
// The test checks the contract, not a schedule: on a loaded machine the loop below can itself be
// held up for longer than the quiet period, and a run in such a gap is correct. So every run must
// come at least the quiet period after the activity before it, no run may fall between two
// activities closer together than that, and each burst must be followed by a run.
#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_shell/quiet_task.h"

namespace quillmere::desktop_shell {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the default main context until `done` or the deadline.
template <typename Done>
bool run_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(QuietTask, RunsOncePerBurstAfterTheLastActivityHasBeenQuietLongEnough) {
  constexpr auto kQuiet = std::chrono::milliseconds(80);
  std::vector<Clock::time_point> runs;
  std::vector<Clock::time_point> activities;
  QuietTask task(static_cast<guint>(kQuiet.count()), [&] { runs.push_back(Clock::now()); });

  for (int burst = 1; burst <= 2; ++burst) {
    const std::size_t runs_before = runs.size();
    // Activity every 20 ms for 200 ms: longer than the quiet period, and never quiet for that long
    // unless the machine holds this loop up.
    const auto burst_end = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < burst_end) {
      activities.push_back(Clock::now());
      task.activity();
      run_until([] { return false; }, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(run_until([&] { return runs.size() > runs_before && runs.back() > activities.back(); }))
        << "no run after burst " << burst;
  }

  for (const auto run : runs) {
    // The activity just before this run, and the one just after it.
    const auto after = std::upper_bound(activities.begin(), activities.end(), run);
    ASSERT_NE(after, activities.begin());
    const auto before = *(after - 1);
    EXPECT_GE(run - before, kQuiet) << "a run came before the quiet period had passed";
    if (after != activities.end()) {
      EXPECT_GE(*after - before, kQuiet) << "a run fell between two activities closer than the quiet period";
    }
  }
  // At most one run per quiet gap: the one after the last activity, and every gap between two
  // activities (the one between the bursts, and any the machine made).
  std::size_t quiet_gaps = 1;
  for (std::size_t i = 1; i < activities.size(); ++i) {
    if (activities[i] - activities[i - 1] >= kQuiet) ++quiet_gaps;
  }
  EXPECT_LE(runs.size(), quiet_gaps);
}

}  // namespace
}  // namespace quillmere::desktop_shell
