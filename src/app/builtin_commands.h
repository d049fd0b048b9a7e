// Registration of the commands of each built module into a command table. Each function adds its
// module's commands; register_builtin_commands calls all of them.
#pragma once

#include "app/command_table.h"
#include "app/managed_state.h"

namespace quillmere::app {

// The five secret commands on the managed vault.
void register_secret_commands(CommandTable& table);
// The front end's error and trace logging commands.
void register_frontend_log_commands(CommandTable& table);

// Every command built so far, of every module (qm_program_table).
void register_builtin_commands(CommandTable& table);

// Installs the functions a lower module calls in a higher one (onboarding's Home workspace from
// the workspace module); boot and the command table do it before the first command runs
// (qm_program_table).
void install_module_providers();

// Registers the managed state of every built owner, in the fixed order of start-up
// (qm_program_table).
void register_builtin_state(ManagedState& state);

}  // namespace quillmere::app
