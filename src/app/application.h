// The process-wide runtime of the commands: the async runtime and the blocking pool, and the
// handle of the running shell. Each is created on first use and lives until the process ends
// (never destroyed, so no exit-time ordering can tear it down under a running task). The program's
// command table and managed state are program::command_table() and program::managed_state().
#pragma once

#include "app/app_handle.h"
#include "app/worker_pool.h"

namespace quillmere::app {

WorkerPool& async_runtime();
WorkerPool& blocking_pool();

// The running application's handle, given by the shell at boot (or by the headless runner).
// The first handle set stays; later ones are ignored.
void set_app_handle(AppHandlePtr handle);
AppHandlePtr current_app_handle();

}  // namespace quillmere::app
