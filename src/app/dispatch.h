// The command dispatcher: finds a call's command by exact name in the command table and hands the
// whole call to that command's glue, which answers it exactly once.
#pragma once

#include "app/command_call.h"

namespace quillmere::app {

// True when the name is in the table (the glue has taken the call and answers it now or later).
// False when it is not: the call is released unanswered and the shell answers it with
// "Command {} not found".
bool dispatch_command(CommandCall&& call);

}  // namespace quillmere::app
