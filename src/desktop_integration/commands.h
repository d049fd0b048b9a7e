// The desktop integration's commands: the front end's logging, the saved window rectangles, the
// notifications and launcher badge, the update check, channel, preference and changelog with the
// software-manager hand-off, the openers (links, files, folders), media reads, the OS trash, the
// clipboard, printing and the app links.
#pragma once

#include "app/command_table.h"

namespace quillmere::desktop_integration {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::desktop_integration
