// The page's PDF export command.
#pragma once

#include "app/command_table.h"

namespace quillmere::typst_pdf {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::typst_pdf
