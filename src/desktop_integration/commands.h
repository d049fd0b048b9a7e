// What the desktop integration adds to the program so far: the front end's two logging commands
// (log_frontend_error, qm_trace), the saved window rectangles (save_window_rect,
// read_window_rect), the desktop notifications (notify_os) and the launcher badge
// (taskbar_badge_set). Its other commands come with the rest of the module.
#pragma once

#include "app/command_table.h"

namespace quillmere::desktop_integration {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::desktop_integration
