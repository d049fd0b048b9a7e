// The hub's size at start-up against a recording window: the wizard's size at the monitor's scale,
// centred; the hub's tile once onboarding is complete; nothing when there is no window or no
// monitor, and the onboarding flag armed only once both were found.
#include "desktop_integration/hub_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/auth_store.h"
#include "shell_tiling/extension.h"
#include "support/temp_dir.h"
#include "tiling_commands/supervisor.h"

namespace quillmere::desktop_integration {
namespace {

// Checks the start-up sizing of the main window through a recorder that writes down size, position
// and centre requests as strings, in call order, so a test can compare the whole sequence. The
// sizing function reads three inputs: the window and monitor that the recorder reports, the stored
// onboarding record, and the gap settings. Its result shows in the returned HubSizing value, the
// recorded calls and the onboarding flag. That flag lives outside the fixture, so it is put back
// to false before and after each test.
class RecordingHub final : public HubWindow {
 public:
  bool present = true;
  std::optional<HubMonitor> monitor;
  bool size_fails = false;
  std::vector<std::string> calls;

  bool exists() override { return present; }
  std::optional<HubMonitor> current_monitor() override { return monitor; }
  // The call is recorded before the failure is returned, so a refused size still appears in the
  // expected sequence.
  Status set_size(std::uint32_t w, std::uint32_t h) override {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    if (size_fails) return fail("no size");
    return {};
  }
  Status set_position(std::int32_t x, std::int32_t y) override {
    calls.push_back("position " + std::to_string(x) + "," + std::to_string(y));
    return {};
  }
  void center() override { calls.push_back("center"); }
};

class HubSizingTest : public ::testing::Test {
 protected:
  void SetUp() override { tiling_commands::set_onboarding_wizard_active(false); }
  void TearDown() override { tiling_commands::set_onboarding_wizard_active(false); }
  // Writes an auth record with onboarding complete into the test's data directory. It has to run
  // before the sizing call, which otherwise takes the wizard path.
  void onboarded() {
    crypto::AuthStore auth;
    auth.password_hash = "h";
    auth.key_salt = "s";
    auth.onboarding_complete = true;
    ASSERT_TRUE(crypto::write_auth(data_.data(), auth));
  }
  quillmere::testing::TempDataDir data_;
  RecordingHub hub_;
};

// 3 at 1.5 is 4.5 and gives 5. A negative product gives 0, 1e12 times 10 stops at the largest
// 32-bit value, and NaN gives 0.
TEST(HubPixels, LogicalToPhysicalRoundsHalvesAwayAndClamps) {
  const struct {
    double logical, scale;
    std::uint32_t physical;
  } cases[] = {
      {1248, 1.5, 1872}, {900, 1.5, 1350}, {1248, 1.25, 1560}, {900, 1.25, 1125}, {3, 1.5, 5},
      {-10, 2, 0},       {1e12, 10, 4294967295u}, {100, std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(logical_to_physical(c.logical, c.scale), c.physical) << c.logical << "x" << c.scale;
}

TEST_F(HubSizingTest, TheWizardGetsItsSizeAtTheMonitorsScaleCentred) {
  // 1248 by 900 is the logical size, so a scale of 1.25 gives 1560 by 1125.
  for (const auto& [scale, size] : {std::pair{1.5, "size 1872x1350"}, std::pair{1.25, "size 1560x1125"},
                                    std::pair{1.0, "size 1248x900"}}) {
    hub_.calls.clear();
    hub_.monitor = HubMonitor{scale, {0, 0, 3840, 2160}};
    EXPECT_EQ(size_main_window_on_boot(&hub_), HubSizing::Wizard);
    EXPECT_EQ(hub_.calls, (std::vector<std::string>{size, "center"}));
    EXPECT_TRUE(tiling_commands::onboarding_wizard_active());
  }
  // A refused size still centres the window.
  hub_.calls.clear();
  hub_.size_fails = true;
  EXPECT_EQ(size_main_window_on_boot(&hub_), HubSizing::Wizard);
  EXPECT_EQ(hub_.calls.back(), "center");
}

TEST_F(HubSizingTest, OnceOnboardedTheHubGetsTheRightThirdOfItsWorkArea) {
  onboarded();
  // Set to true first, so the check at the end proves that the tiled path clears the flag.
  tiling_commands::set_onboarding_wizard_active(true);
  hub_.monitor = HubMonitor{1.0, {100, 32, 1920, 1048}};
  hub_.size_fails = true;  // a refused size does not stop the placement
  EXPECT_EQ(size_main_window_on_boot(&hub_), HubSizing::Tiled);
  // The expected tile comes from the same geometry and gap functions, so the test follows the gap
  // settings in force.
  const auto tile = tiling_geometry::hub_tile_rect(tiling_geometry::TileSide::Right, {100, 32, 1920, 1048},
                                                   shell_tiling::read_gap_settings());
  // A check independent of that helper: the work area's middle is 100 + 960 = 1060, and the tile
  // must start to the right of it.
  EXPECT_GT(tile.x, 100 + 1920 / 2);
  EXPECT_EQ(hub_.calls, (std::vector<std::string>{"size " + std::to_string(tile.width) + "x" + std::to_string(tile.height),
                                                  "position " + std::to_string(tile.x) + "," + std::to_string(tile.y)}));
  EXPECT_FALSE(tiling_commands::onboarding_wizard_active());
}

TEST_F(HubSizingTest, NoWindowOrNoMonitorChangesNothing) {
  hub_.present = false;
  EXPECT_EQ(size_main_window_on_boot(&hub_), HubSizing::NoWindow);
  hub_.present = true;
  hub_.monitor.reset();
  EXPECT_EQ(size_main_window_on_boot(&hub_), HubSizing::NoMonitor);
  // The recorder was never cleared, so this covers both early returns above.
  EXPECT_TRUE(hub_.calls.empty());
  EXPECT_FALSE(tiling_commands::onboarding_wizard_active());  // not armed without a monitor
  // Without an installed window (headless runs) there is no hub.
  set_hub_window(nullptr);
  EXPECT_EQ(size_main_window_on_boot(), HubSizing::NoWindow);
}

}  // namespace
}  // namespace quillmere::desktop_integration
