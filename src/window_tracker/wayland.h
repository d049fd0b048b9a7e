// The best-effort back end of Wayland sessions whose compositor no other back end serves: the
// active window read from the text that helper programs print (gdbus for the shell's Introspect
// interface, hyprctl, swaymsg), found by plain substring searches; change tracking through the
// shared poll loops. Geometry subscriptions and overlays are refused. A missing helper is an
// error in words, never an empty answer that looks like a desktop without windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window_tracker/backend.h"

namespace quillmere::window_tracker {

class WaylandFallbackBackend final : public WindowTrackerBackend {
 public:
  BackendKind kind() const override { return BackendKind::WaylandFallback; }
  Result<ActiveWindow> active_window() override;
  Status start_active_window_tracking(app::AppHandlePtr app) override;
  Status stop_active_window_tracking() override;
  Result<std::vector<VisibleWindow>> visible_windows() override;
  Status start_tracking(app::AppHandlePtr app) override;
  Status stop_tracking() override;
  Status subscribe_geometry(std::uint64_t window_id, app::AppHandlePtr app) override;
  Status unsubscribe_geometry(std::uint64_t window_id) override;
};

// The shell's Introspect answer first, then hyprctl, then swaymsg.
Result<ActiveWindow> get_active_window_wayland();
Result<ActiveWindow> get_active_window_wayland_gnome();
Result<ActiveWindow> get_active_window_wlroots();
// The shell's Introspect windows, or its active window alone. An error when no helper could answer.
Result<std::vector<VisibleWindow>> get_visible_windows_wayland();
Result<std::vector<VisibleWindow>> gnome_all_windows();

// The value after 'key': <' up to the next '> (escapes not read).
std::optional<std::string> extract_gvariant_string(std::string_view text, std::string_view key);
// The value after "key":" up to the next double quote (escapes not read).
std::optional<std::string> extract_json_string(std::string_view text, std::string_view key);
// The (application, name) of the first focused node of a `swaymsg -t get_tree` answer that has one.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> find_focused_sway_node(
    std::string_view text);
// The pieces of a gdbus GetWindows answer as windows (pure; the text is gdbus's output).
std::vector<VisibleWindow> windows_from_introspect(std::string_view text);
// The active window in a gdbus GetWindows answer.
Result<ActiveWindow> active_from_introspect(std::string_view text);

}  // namespace quillmere::window_tracker
