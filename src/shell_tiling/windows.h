// What the tiling tells apart among the bridge's windows: the hub, the program's own secondary
// windows, the windows that may be tiled at all; and the external windows tiled so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell_tiling/bridge.h"

namespace quillmere::shell_tiling {

// Only normal windows are tiled: dialogs, docks, toolbars, menus, tooltips and every other
// transient or special window keep the place the shell gave them.
bool is_tileable_window(std::int32_t window_type);
// The program's own window titled exactly "Quillmere".
bool is_hub_window(const ShellWindow& window, std::uint32_t pid);
// The program's own windows titled "Quillmere — ...", the binding rings excepted.
bool is_child_window(const ShellWindow& window, std::uint32_t pid);

// The external windows tiled so far, in the order of their first registration, each once.
void register_tiled_external(const std::string& id);
std::vector<std::string> tiled_externals();
void replace_tiled_externals(std::vector<std::string> ids);

}  // namespace quillmere::shell_tiling
