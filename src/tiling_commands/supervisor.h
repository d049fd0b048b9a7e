// What tiles on its own: the hub placed in the right third at start-up (and put back when the
// window manager's centring moves it), and every new external window tiled beside the hub by the
// supervisor, which listens to the bridge's WindowOpened signal on a thread of its own. Nothing is
// tiled while the onboarding wizard shows or when the user switched auto-arrange off.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_handle.h"
#include "base/result.h"
#include "shell_tiling/bridge.h"
#include "tiling_geometry/tile_geometry.h"

namespace quillmere::tiling_commands {

// True while the onboarding wizard shows: no automatic tiling then.
bool onboarding_wizard_active();
void set_onboarding_wizard_active(bool active);
// Arms the flag when onboarding is not complete on disk.
void init_onboarding_wizard_flag();

// The hub in the right third through the bridge, checked up to 6 times 400 ms apart and put back
// when it moved.
Status boot_tile_hub(std::uint32_t pid);

// Not a window this program owns, nor a special window, nor a mail compose window.
bool is_supervisor_target(const std::string& wm_class, const std::string& title, std::uint32_t pid,
                          std::int32_t window_type, std::uint32_t own_pid);
bool supervisor_may_tile(bool wizard_active, bool auto_tile);

// Moves the window to `rect`, then checks up to 3 times 500 ms apart and moves it back when the
// application moved it: true when it stayed (or is gone), false when it kept moving away.
Result<bool> tile_launched_window(const std::string& id, const std::string& wm_class, const std::string& title,
                                  const tiling_geometry::WorkArea& rect);
// One new window: tiled beside the hub when it is a target and tiling is allowed.
void handle_window_opened(const shell_tiling::WindowOpenedArgs& window, std::uint32_t own_pid);

// Starts the supervisor's thread (once); stopped and joined at program exit.
void spawn_tiling_supervisor();
// Whether the running supervisor's subscription is in place at the bus (a window announced after
// this holds is seen).
bool tiling_supervisor_armed();
// At start-up, after the hub was sized (which armed the onboarding flag), on the supervisor's
// thread: places the hub through the bridge when `place_hub` (a failure is logged), then starts
// the supervisor.
void start_boot_tiling(bool place_hub);
void stop_tiling_supervisor();

}  // namespace quillmere::tiling_commands
