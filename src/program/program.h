// The running program's command table and managed state, and the dispatch of a call into them.
// Both are built on first use from the module list (modules.h) and live until the process ends.
#pragma once

#include "app/command_call.h"
#include "app/command_table.h"
#include "app/invocation.h"
#include "app/managed_state.h"

namespace quillmere::program {

// The table of all commands built so far, registered module by module on first use (after the
// wiring between modules is installed).
const app::CommandTable& command_table();

// The managed state, registered in its fixed order on first use (only states whose owners are
// built: today the vault).
app::ManagedState& managed_state();

// The context a dispatched call runs with: the current handle, the managed state, the runtime.
app::CommandContext application_context();

// Finds a call's command by exact name in the command table and hands the whole call to that
// command's glue, which answers it exactly once. True when the name is in the table (the glue
// has taken the call and answers it now or later). False when it is not: the call is released
// unanswered and the shell answers it with "Command {} not found".
bool dispatch_command(app::CommandCall&& call);

}  // namespace quillmere::program
