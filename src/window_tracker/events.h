// The three window events sent to every page.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_tracker/records.h"

namespace quillmere::window_tracker {

struct ActiveWindowChanged {
  static constexpr std::string_view kName = "active-window-changed";
  ActiveWindow window;
  nlohmann::json payload() const { return nlohmann::json(to_json(window)); }
};

struct VisibleWindowsChanged {
  static constexpr std::string_view kName = "visible-windows-changed";
  std::vector<VisibleWindow> windows;
  nlohmann::json payload() const { return nlohmann::json(to_json(windows)); }
};

// A followed window moved or changed size; a null geometry when it is gone or cannot be followed.
struct WindowGeometryChanged {
  static constexpr std::string_view kName = "window-geometry-changed";
  std::uint64_t id = 0;
  std::optional<WindowGeometry> geometry;
  nlohmann::json payload() const { return {{"geometry", geometry_payload(geometry)}, {"id", id}}; }
};

}  // namespace quillmere::window_tracker
