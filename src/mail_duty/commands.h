// The page's duty commands: the routing configuration, the duty log and outcomes, the remote
// instructions and the mail signatures.
#pragma once

#include "app/command_table.h"

namespace quillmere::mail_duty {

void register_commands(app::CommandTable& table);

}  // namespace quillmere::mail_duty
