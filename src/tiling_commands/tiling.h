// The tiling commands: the hub in one third of its monitor's work area and the program's own
// windows and the tiled external windows in the two thirds beside it, a window the page has just
// opened tiled beside the hub, and the tiling extension's state with its on/off switch. Everything
// goes through the tiling bridge; without it nothing is moved and the answer says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell_tiling/bridge.h"
#include "tiling_geometry/tile_geometry.h"

namespace quillmere::tiling_commands {

struct TilingApplyResult {
  shell_tiling::BridgeStatus bridge;
  std::uint32_t moved = 0;
  std::vector<std::string> details;
};
nlohmann::ordered_json to_json(const TilingApplyResult& result);

struct TilingExtensionState {
  std::string phase;  // "linked", "unavailable", "disabled" or "missing"
  bool enabled = false;
  shell_tiling::BridgeStatus bridge;
  std::optional<std::string> error;
  std::string detail;
};
nlohmann::ordered_json to_json(const TilingExtensionState& state);

// The hub as the bridge lists it (this process's window titled "Quillmere"), looked for up to 20
// times 100 ms apart.
Result<shell_tiling::ShellWindow> bridge_hub_window(std::uint32_t pid);

struct HubPlace {
  tiling_geometry::WorkArea area;
  tiling_geometry::TileSide side;
  shell_tiling::ShellWindow hub;
};
// The work area of the hub's monitor (from the bridge) and the side the hub is on now.
Result<HubPlace> hub_workarea_and_side(std::uint32_t pid);

// `hub_side` is "third-left" or "third-right".
Result<TilingApplyResult> tiling_apply_default(const std::string& hub_side, bool animate, std::uint32_t pid);
Result<TilingApplyResult> tiling_tile_spawned(const std::string& label, std::uint32_t pid);
TilingExtensionState tiling_extension_state();
Result<TilingExtensionState> tiling_extension_set_enabled(bool enabled);

}  // namespace quillmere::tiling_commands
