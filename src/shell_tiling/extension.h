// The tiling bridge extension around the bridge itself: its folder, what the shell's extension
// manager says of it and switching it on or off there, and the tiling gaps from the settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "tiling_geometry/tile_geometry.h"

namespace quillmere::shell_tiling {

inline constexpr const char* kExtensionUuid = "quillmere-tiling@quillmere.io";

enum class ExtensionState { Enabled, Disabled, Other };
// The shell's state number folded: 1 enabled, 2 disabled, anything else (NaN included) other.
ExtensionState extension_state_from_raw(double raw);

struct ExtensionInfo {
  std::string detail;  // the shell's path of it, or "the shell does not know the extension"
  std::optional<std::string> error;
  bool known = false;
  bool enabled = false;
  bool on_disk = false;
  bool can_change = false;
  std::optional<ExtensionState> state;
};

// $HOME/.local/share/gnome-shell/extensions/<uuid>; empty without HOME.
std::filesystem::path extension_dir();
Result<ExtensionInfo> extension_info();
// The shell's answer to switching the extension on or off.
Result<bool> set_extension_enabled(bool enabled);

// "inner-gaps" and "outer-gaps" of the tiling shell's settings, each 4 when it cannot be read.
tiling_geometry::GapSettings read_gap_settings();
// One gsettings answer ("uint32 8", "8") as a number; none for anything else.
std::optional<std::uint32_t> parse_gap(std::string_view gsettings_output);

}  // namespace quillmere::shell_tiling
