// The page's commands of the binding overlays: create one round a window, remove one or all.
#pragma once

#include "app/command_table.h"

namespace quillmere::binding_overlay {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::binding_overlay
