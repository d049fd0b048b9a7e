// The editor window's UI commands of this module, registered into the command table.
#pragma once

#include "app/command_table.h"

namespace quillmere::thimra_editor {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::thimra_editor
