// The task run once calls pause: a burst of activity runs it once, after the quiet period that
// follows the burst's last activity, and a later burst runs it again.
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
  QuietTask task(static_cast<guint>(kQuiet.count()), [&] { runs.push_back(Clock::now()); });

  for (int burst = 1; burst <= 2; ++burst) {
    Clock::time_point last;
    // Activity every 20 ms for 200 ms: longer than the quiet period, and never quiet for that long.
    const auto burst_end = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < burst_end) {
      last = Clock::now();
      task.activity();
      run_until([] { return false; }, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(run_until([&] { return runs.size() == static_cast<std::size_t>(burst); })) << "burst " << burst;
    EXPECT_GE(runs.back() - last, kQuiet) << "burst " << burst;
  }
  EXPECT_EQ(runs.size(), 2u);
}

}  // namespace
}  // namespace quillmere::desktop_shell
