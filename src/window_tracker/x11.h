// The X11 back end: the focused window and the visible windows read from the EWMH and ICCCM
// properties the window manager keeps, the monitors from RandR, and geometry subscriptions that
// follow one window's structure events. Every query opens its own connection to $DISPLAY and
// closes it on return; nothing is cached between calls.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "window_tracker/backend.h"

namespace quillmere::window_tracker {

class X11Backend final : public WindowTrackerBackend {
 public:
  BackendKind kind() const override { return BackendKind::X11; }
  Result<ActiveWindow> active_window() override;
  Status start_active_window_tracking(app::AppHandlePtr app) override;
  Status stop_active_window_tracking() override;
  Result<std::vector<VisibleWindow>> visible_windows() override;
  Status start_tracking(app::AppHandlePtr app) override;
  Status stop_tracking() override;
  Status subscribe_geometry(std::uint64_t window_id, app::AppHandlePtr app) override;
  Status unsubscribe_geometry(std::uint64_t window_id) override;
};

// The window holding the X input focus (as the server names it, not mapped to a client window).
Result<ActiveWindow> get_active_window_x11();
// The listed, unhidden windows of the current desktop: the focused one first, then top of the
// stack first.
Result<std::vector<VisibleWindow>> get_visible_windows_x11();

// _NET_WM_NAME, else WM_NAME, when not empty and valid UTF-8; else the empty text.
std::string x11_window_title(xcb_connection_t* c, xcb_atom_t net_wm_name, xcb_window_t window);
// The instance part of WM_CLASS in lower case; "unknown" when there is none.
std::string x11_window_class(xcb_connection_t* c, xcb_window_t window);
// The inside of the window (border excluded) in root coordinates; absent when it cannot be read.
std::optional<WindowGeometry> x11_window_geometry(xcb_connection_t* c, xcb_window_t root, xcb_window_t window);
// The name of the RandR monitor under the geometry's centre (half-open intervals).
std::optional<std::string> x11_window_monitor(xcb_connection_t* c, xcb_window_t root, const WindowGeometry& geometry);

// The most windows followed at once; a further subscription is refused in words.
inline constexpr std::size_t kMaxGeometryWatchers = 32;

// Follows the window: "window-geometry-changed" at each change of its geometry, and once with a
// null geometry when it is destroyed, does not exist, or the X connection is lost (the watcher
// then ends). A second subscription of the same window replaces the first.
Status subscribe_window_geometry_blocking(std::uint64_t target_id, app::AppHandlePtr app);
// Stops following the window; an unknown id is no error.
Status unsubscribe_window_geometry_blocking(std::uint64_t target_id);
// The windows followed now.
std::size_t geometry_subscription_count();

}  // namespace quillmere::window_tracker
