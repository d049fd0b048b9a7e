/*
 * Gives the main window its start-up size and place according to the onboarding state. A
 * process-wide slot behind a mutex holds the window; size_main_window_on_boot takes the window
 * passed in, or the one in that slot, reads its monitor and then goes down either the wizard or
 * the tile branch. A failed set_size is logged and the placing call after it still runs, so the
 * returned value tells which branch ran, not whether the new size took effect.
 */
#include "desktop_integration/hub_window.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "app/log.h"
#include "shell_tiling/extension.h"
#include "tiling_commands/supervisor.h"
#include "user/onboarding.h"

namespace quillmere::desktop_integration {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::hub_window";
constexpr double kWizardWidth = 1248;
constexpr double kWizardHeight = 900;

struct Installed {
  std::mutex mutex;
  std::shared_ptr<HubWindow> window;
};

Installed& installed() {
  static Installed state;
  return state;
}

}  // namespace

void set_hub_window(std::shared_ptr<HubWindow> window) {
  std::lock_guard lock(installed().mutex);
  installed().window = std::move(window);
}

std::shared_ptr<HubWindow> hub_window() {
  std::lock_guard lock(installed().mutex);
  return installed().window;
}

// At scale 1.25 the wizard's 1248 by 900 becomes 1560 by 1125. The range checks must stay ahead of
// the cast, because converting a NaN or an out-of-range double to an unsigned integer is
// undefined.
std::uint32_t logical_to_physical(double logical, double scale) {
  const double value = std::round(logical * scale);
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

HubSizing size_main_window_on_boot(HubWindow* window) {
  // Keeps the installed window alive while the raw pointer is in use, even if set_hub_window
  // replaces it meanwhile.
  std::shared_ptr<HubWindow> held;
  if (window == nullptr) {
    held = hub_window();
    window = held.get();
  }
  if (window == nullptr || !window->exists()) {
    app::log_warn(kTarget, "SPEC_312: main window not found; skipping native sizing");
    return HubSizing::NoWindow;
  }
  auto monitor = window->current_monitor();
  if (!monitor) {
    app::log_warn(kTarget, "SPEC_312: no current monitor; keeping config window size");
    return HubSizing::NoMonitor;
  }
  const bool onboarded = user::is_onboarding_complete_on_disk();
  tiling_commands::init_onboarding_wizard_flag();
  if (!onboarded) {
    const auto width = logical_to_physical(kWizardWidth, monitor->scale);
    const auto height = logical_to_physical(kWizardHeight, monitor->scale);
    if (auto sized = window->set_size(width, height)) {
      app::log_info(kTarget, "SPEC_312: sized main window to {}x{} physical (onboarded={})", width, height, onboarded);
    } else {
      app::log_warn(kTarget, "SPEC_312: set_size failed ({}x{}): {}", width, height, sized.error());
    }
    window->center();
    return HubSizing::Wizard;
  }
  // No scale is applied on this branch: the work area is already in physical pixels.
  const auto tile = tiling_geometry::hub_tile_rect(tiling_geometry::TileSide::Right, monitor->work_area,
                                                   shell_tiling::read_gap_settings());
  if (auto sized = window->set_size(tile.width, tile.height); !sized)
    app::log_warn(kTarget, "SPEC_495K: hub boot set_size failed: {}", sized.error());
  (void)window->set_position(tile.x, tile.y);
  app::log_info(kTarget,
                "SPEC_495K: hub boot sized to the device-exact 1/3 ({}x{} at {},{}) \u2014 the bridge positions it",
                tile.width, tile.height, tile.x, tile.y);
  return HubSizing::Tiled;
}

}  // namespace quillmere::desktop_integration
