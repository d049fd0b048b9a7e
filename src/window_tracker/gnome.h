// The back end of GNOME Shell sessions on Wayland. The shell's own window list
// (org.gnome.Shell.Introspect) answers first; the stock shell refuses it to other programs, so
// when it does the program's own shell extension answers instead, through the tiling bridge's
// window list and focus (handed in by the bridge's module, which sits above this one). Change
// tracking goes through the shared poll loops. Every bus call has a connection of its own and a
// time-out of 5 seconds.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window_tracker/backend.h"

namespace quillmere::window_tracker {

// One window as the program's shell extension lists it.
struct ShellBridgeWindow {
  std::uint64_t id = 0;
  std::string wm_class, app_id, title;
  bool focused = false;
  std::optional<WindowGeometry> geometry;
};
using ShellBridgeSource = std::function<Result<std::vector<ShellBridgeWindow>>()>;
// Where the extension's windows come from; none until the bridge's module hands it in.
void set_shell_bridge_source(ShellBridgeSource source);

// Whether the shell owns its name on the session bus (whether it answers Introspect is not asked).
bool is_gnome_session();

// The application's name: the app id, else the window class, else "unknown"; every trailing
// ".desktop" cut off, in lower case.
std::string gnome_app_name(const std::optional<std::string>& app_id, const std::optional<std::string>& wm_class);
// The windows of an Introspect GetWindows answer (a{ta{sv}}), untitled ones left out, the focused
// first.
std::vector<VisibleWindow> map_introspect_windows(GVariant* windows);
// The extension's windows as the visible set, untitled ones left out, the focused first.
std::vector<VisibleWindow> map_bridge_windows(const std::vector<ShellBridgeWindow>& windows);

// The shell's windows from Introspect, else from the extension. Errors name why each failed.
Result<std::vector<VisibleWindow>> gnome_visible_windows();

class GnomeBackend final : public WindowTrackerBackend {
 public:
  BackendKind kind() const override { return BackendKind::Gnome; }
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
