// The page's tiling commands.
#pragma once

#include "app/command_table.h"

namespace quillmere::tiling_commands {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::tiling_commands
