// The window-tracking commands of the page: the active and visible windows, change tracking on
// and off, and following one window's geometry.
#pragma once

#include "app/command_table.h"

namespace quillmere::window_tracker {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::window_tracker
