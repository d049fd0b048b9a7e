// The page's device preview commands; each runs on a thread of this module and answers when it
// ends: device_preview_start_chain, device_preview_stop_chain, device_preview_see.
#pragma once

#include "app/command_table.h"

namespace quillmere::device_preview {

void register_commands(app::CommandTable& table);
// Ends the live streams, kills the emulators previews started and joins this module's threads.
void stop_device_previews();

}  // namespace quillmere::device_preview
