// The process-wide application: the command table with every built command, the managed state,
// the async runtime and the blocking pool, and the handle of the running shell. Each is created on
// first use and lives until the process ends (never destroyed, so no exit-time ordering can tear
// it down under a running task).
//
// command_table(), managed_state(), application_context() and dispatch_command() are defined by
// the library qm_program_table, which sits above every module that owns commands or state: a
// program (and any test that dispatches or boots) links it.
#pragma once

#include "app/app_handle.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "app/worker_pool.h"

namespace quillmere::app {

// The table of all commands built so far, registered in table order on first use.
const CommandTable& command_table();

// The managed state, registered in its fixed order on first use (only states whose owners are
// built: today the vault).
ManagedState& managed_state();

WorkerPool& async_runtime();
WorkerPool& blocking_pool();

// The running application's handle, given by the shell at boot (or by the headless runner).
// The first handle set stays; later ones are ignored.
void set_app_handle(AppHandlePtr handle);
AppHandlePtr current_app_handle();

// The context a dispatched call runs with: the current handle, the managed state, the runtime.
CommandContext application_context();

}  // namespace quillmere::app
