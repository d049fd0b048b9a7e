// The window system behind one interface. Once per process one back end is chosen: X11 when the
// session is not a Wayland session, the wlroots back end when the compositor offers the
// foreign-toplevel protocol, the GNOME back end when GNOME Shell owns its bus name, else the best-effort Wayland back end that reads what helper programs
// print. The two process-wide tracking flags and the poll loops with which all of them report
// changes live here too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "base/result.h"
#include "window_tracker/records.h"

namespace quillmere::window_tracker {

// Which window system a back end speaks: the binding overlays draw their ring for it.
enum class BackendKind { X11, Wlroots, Gnome, WaylandFallback };

// Safe to call from any thread; shared by every caller through one handle.
class WindowTrackerBackend {
 public:
  virtual ~WindowTrackerBackend() = default;
  virtual BackendKind kind() const = 0;
  virtual Result<ActiveWindow> active_window() = 0;
  virtual Status start_active_window_tracking(app::AppHandlePtr app) = 0;
  virtual Status stop_active_window_tracking() = 0;
  virtual Result<std::vector<VisibleWindow>> visible_windows() = 0;
  // Visible-windows tracking.
  virtual Status start_tracking(app::AppHandlePtr app) = 0;
  virtual Status stop_tracking() = 0;
  virtual Status subscribe_geometry(std::uint64_t window_id, app::AppHandlePtr app) = 0;
  virtual Status unsubscribe_geometry(std::uint64_t window_id) = 0;
};

using BackendPtr = std::shared_ptr<WindowTrackerBackend>;

// True while active-window tracking (TRACKING) and visible-windows tracking (TRACKING_VISIBLE)
// are wanted.
std::atomic<bool>& tracking_flag();
std::atomic<bool>& tracking_visible_flag();

// True when WAYLAND_DISPLAY is set (to anything, the empty value included).
bool is_wayland();

// A new back end for this session (and logs which one it is).
BackendPtr select_backend();

// The back end chosen at the first call; never revised while the process lives.
BackendPtr active_backend();

// The poll loops of the polling back ends: every 2 seconds they query and emit
// "active-window-changed" / "visible-windows-changed" when the content changed, until their flag
// is cleared. A loop left over from a stop followed at once by a start ends at its next check, so
// one loop of each kind runs.
void spawn_active_window_poll_loop(app::AppHandlePtr app);
void spawn_visible_windows_poll_loop(app::AppHandlePtr app);

// The start and stop operations of the polling back ends: set the flag in one exchange and start
// the loop when it was clear; clear the flag.
Status start_polled_active_tracking(app::AppHandlePtr app);
Status start_polled_visible_tracking(app::AppHandlePtr app);

// The blocking twins of the two queries: the back end's answer, enriched.
Result<ActiveWindow> get_active_window_blocking();
Result<std::vector<VisibleWindow>> get_visible_windows_blocking();

// Stops the poll loops and the geometry watchers and joins them (at program exit).
void stop_window_tracking_threads();

}  // namespace quillmere::window_tracker
