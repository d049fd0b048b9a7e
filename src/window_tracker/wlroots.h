// The back end of Wayland sessions whose compositor offers the wlroots foreign-toplevel protocol:
// the user's windows learnt from the compositor itself. The long-lived session (wlroots_session.h)
// holds one connection and answers the back end's queries from its snapshot, so a window's id, the
// protocol id of its toplevel handle on that connection, stays the same while the window lives.
// query_toplevels() is the one-shot form: its own connection, the globals, the outputs' names and
// every toplevel until each has sent its "done". Change tracking goes through the shared poll
// loops. Geometry is not reported on this back end (subscriptions succeed and send nothing).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window_tracker/backend.h"

namespace quillmere::window_tracker {

// The protocol's state values as the compositor sends them (0 maximized, 1 minimized,
// 2 activated, 3 fullscreen): 4-byte numbers in host order, a trailing partial one dropped.
std::vector<std::uint32_t> decode_states(std::string_view bytes);

struct ToplevelData {
  std::string title;
  std::string app_id;
  std::vector<std::uint32_t> states;
  std::optional<std::uint32_t> output;  // the protocol id of the output last entered
  bool done = false;
  friend bool operator==(const ToplevelData&, const ToplevelData&) = default;
};

// What one query learnt: the toplevels by handle id, their announcement order (oldest first) and
// the outputs' names by output id.
struct WlSnapshot {
  std::map<std::uint32_t, ToplevelData> toplevels;
  std::vector<std::uint32_t> order;
  std::map<std::uint32_t, std::optional<std::string>> output_names;
};

// The first activated toplevel in announcement order; "no activated toplevel" when none is.
Result<ActiveWindow> drain_active(const WlSnapshot& snapshot);
// Every toplevel not minimized, the focused first, then in announcement order.
std::vector<VisibleWindow> drain_visible(const WlSnapshot& snapshot);

// Whether the display of the environment offers the foreign-toplevel manager.
bool is_wlroots_session();
// One query of the display of the environment; each roundtrip waits at most 5 seconds. Errors:
// "wayland connect failed: {error}", "wayland roundtrip: {error}" (a time-out included), "the
// compositor offers no foreign-toplevel manager".
Result<WlSnapshot> query_toplevels();
// The toplevels as the long-lived session sees them (started here when it is not running); the
// errors of query_toplevels() when the session cannot connect.
Result<WlSnapshot> current_toplevels();

class WlrootsBackend final : public WindowTrackerBackend {
 public:
  BackendKind kind() const override { return BackendKind::Wlroots; }
  Result<ActiveWindow> active_window() override;
  Status start_active_window_tracking(app::AppHandlePtr app) override;
  Status stop_active_window_tracking() override;
  Result<std::vector<VisibleWindow>> visible_windows() override;
  Status start_tracking(app::AppHandlePtr app) override;
  Status stop_tracking() override;
  Status subscribe_geometry(std::uint64_t window_id, app::AppHandlePtr app) override;
  Status unsubscribe_geometry(std::uint64_t window_id) override;
};

}  // namespace quillmere::window_tracker
