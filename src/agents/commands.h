// The twenty agent commands of the UI, registered into a command table with their argument keys.
// The application's table calls register_agent_commands once at start-up.
#pragma once

#include "app/command_table.h"

namespace quillmere::agents {

void register_agent_commands(app::CommandTable& table);

}  // namespace quillmere::agents
