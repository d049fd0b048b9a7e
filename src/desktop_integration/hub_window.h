// The hub's size at start-up. While the onboarding wizard shows, the hub gets the wizard's size
// (1248 by 900 logical pixels) centred on its monitor; once onboarding is complete it gets its
// tile, the right third of its monitor's work area, natively, and the caller then has the tiling
// bridge place it there too. Sizing never fails start-up: each failure is a log line and the
// window keeps the size and place it has.
//
// The window itself belongs to the shell: the desktop entry installs a HubWindow over it (its
// calls run on the shell's main thread). Without one (headless runs) there is no hub to size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tiling_geometry/tile_geometry.h"
#include "utils/result.h"

namespace quillmere::desktop_integration {

// The monitor the hub is on, in physical pixels.
struct HubMonitor {
  double scale = 1.0;
  tiling_geometry::WorkArea work_area;
};

// The window labelled "main", in physical pixels.
class HubWindow {
 public:
  virtual ~HubWindow() = default;
  // False when the shell has no window labelled "main".
  virtual bool exists() = 0;
  // The monitor the window is on now; nothing when none is reported.
  virtual std::optional<HubMonitor> current_monitor() = 0;
  virtual Status set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Status set_position(std::int32_t x, std::int32_t y) = 0;
  virtual void center() = 0;
};

void set_hub_window(std::shared_ptr<HubWindow> window);
std::shared_ptr<HubWindow> hub_window();

// logical × scale rounded to the nearest integer (halves away from zero), clamped to
// 0 … 4294967295; a NaN gives 0.
std::uint32_t logical_to_physical(double logical, double scale);

// What start-up sizing did.
enum class HubSizing {
  NoWindow,   // no window labelled "main": nothing done
  NoMonitor,  // no current monitor: the configured size stays
  Wizard,     // onboarding not complete: the wizard's size, centred
  Tiled,      // onboarding complete: the hub's tile; the bridge placement is the caller's
};

// Sizes `window` (the installed hub when null) at start-up: once on the window not shown yet,
// so that it opens at that size, and again by the boot, which then finds it there. Arms the
// tiling module's onboarding flag once the window and its monitor are found.
HubSizing size_main_window_on_boot(HubWindow* window = nullptr);

}  // namespace quillmere::desktop_integration
