// The page's commands of the tiling bridge so far: its status and its list of windows.
#pragma once

#include "app/command_table.h"

namespace quillmere::shell_tiling {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::shell_tiling
