// The program's side of the tiling bridge: the program's own shell extension, which owns
// "org.quillmere.ShellTiling" on the session bus and lists, moves, raises and focuses the shell's
// windows, gives a monitor's work area and announces each new window. Every call opens its own
// bus connection and has a time-out, so a bridge that hangs never holds the caller for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "window_tracker/gnome.h"

namespace quillmere::shell_tiling {

inline constexpr const char* kBusName = "org.quillmere.ShellTiling";
inline constexpr const char* kObjectPath = "/org/quillmere/ShellTiling";
inline constexpr const char* kInterface = "org.quillmere.ShellTiling";
// The bridge version this program ships and expects.
inline constexpr const char* kBridgeVersion = "0.6.0";
// How long one call waits for the bridge.
inline constexpr std::chrono::milliseconds kCallTimeout{5000};

struct ShellWindow {
  std::string id;  // decimal digits, growing with each new window
  std::string wm_class;
  std::string app_id;
  std::string title;
  std::uint32_t pid = 0;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t window_type = 0;  // the shell's window-type number
  friend bool operator==(const ShellWindow&, const ShellWindow&) = default;
};
nlohmann::ordered_json to_json(const ShellWindow& window);
nlohmann::ordered_json to_json(const std::vector<ShellWindow>& windows);

struct BridgeStatus {
  bool available = false;
  std::optional<std::string> version;
  std::string detail;  // "linked", or "absent: <error>"
  friend bool operator==(const BridgeStatus&, const BridgeStatus&) = default;
};
nlohmann::ordered_json to_json(const BridgeStatus& status);

struct WindowOpenedArgs {
  std::string id, wm_class, app_id, title;
  std::uint32_t pid = 0;
  std::int32_t window_type = 0;
  friend bool operator==(const WindowOpenedArgs&, const WindowOpenedArgs&) = default;
};
// The arguments of one WindowOpened signal; an error when the body is not (ssssui).
Result<WindowOpenedArgs> window_opened_args(GVariant* body);

Result<bool> move_window(const std::string& id, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height, bool animate);
Result<std::vector<ShellWindow>> list_windows();
struct Area {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};
Result<Area> work_area_at(std::int32_t x, std::int32_t y);
Result<bool> activate_window(const std::string& id);
// The id of the window with the keyboard focus; empty when none has it.
Result<std::string> focused_window();
// The windows with the focus marked, for window tracking on GNOME (whose own window list the
// stock shell refuses to other programs). An extension too old to tell the focus lists its
// windows with none focused.
Result<std::vector<window_tracker::ShellBridgeWindow>> windows_for_tracking();
// Whether the bridge answers its version probe; never fails. A version other than the shipped one
// is logged as a warning and the bridge is used all the same.
BridgeStatus bridge_status();

}  // namespace quillmere::shell_tiling
