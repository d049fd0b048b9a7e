// The window records every back end produces, and the enrichment each result passes through: the
// path read from a title, the file manager's open folder, and the mark of the program's own editor
// window. Nothing here depends on the window system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::window_tracker {

// Position and size in desktop pixels.
struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The focused window of another application.
struct ActiveWindow {
  std::string app_name;
  std::string title;
  std::optional<std::string> inferred_path;
  friend bool operator==(const ActiveWindow&, const ActiveWindow&) = default;
};

// One window of the visible set.
struct VisibleWindow {
  std::uint64_t id = 0;
  std::string app_name;
  std::string title;
  std::optional<std::string> inferred_path;
  bool is_focused = false;
  bool is_house_app = false;
  std::optional<std::string> monitor;
  std::optional<WindowGeometry> geometry;
  friend bool operator==(const VisibleWindow&, const VisibleWindow&) = default;
};

// The records in their declared key order; absent values are null, never missing keys.
nlohmann::ordered_json to_json(const WindowGeometry& geometry);
nlohmann::ordered_json to_json(const ActiveWindow& window);
nlohmann::ordered_json to_json(const VisibleWindow& window);
nlohmann::ordered_json to_json(const std::vector<VisibleWindow>& windows);

// True when the title begins (bytewise) with the title of the program's own editor window.
bool is_house_app_title(std::string_view title);

// The first blank-separated word that begins with "/home/" or "/root/", with every trailing
// character that is neither alphanumeric nor '/' cut off; absent when there is none.
std::optional<std::string> infer_path_from_title(std::string_view title);

// The first open tab's folder in the file manager's `OpenTabs` answer as `gdbus` prints it: the
// text after the first "file://" up to a quote or comma, trailing '/' removed; absent unless that
// is an absolute path. Not percent-decoded.
std::optional<std::string> folder_from_open_tabs(std::string_view gdbus_output);

// Asks the running file manager (through `gdbus`, with a time-out) for its first open tab's
// folder. Absent when gdbus is missing, fails, or the file manager is not running.
std::optional<std::string> nautilus_get_current_folder();

// The file manager's windows take its open folder in place of what their title gave.
ActiveWindow enrich_active_window(ActiveWindow window);
// The file manager's windows without a path take its open folder; the order is kept.
std::vector<VisibleWindow> enrich_visible_set(std::vector<VisibleWindow> windows);

// What change detection compares: id, focus, title and geometry of each window, in list order.
std::string visible_windows_fingerprint(const std::vector<VisibleWindow>& windows);

// Null for an absent geometry, else an object of x, y, width and height (keys in byte order).
nlohmann::json geometry_payload(const std::optional<WindowGeometry>& geometry);

}  // namespace quillmere::window_tracker
