// What the vault module adds to the program: the five secret commands and the managed vault.
#pragma once

#include "app/command_table.h"
#include "app/managed_state.h"

namespace quillmere::crypto {

// The five secret commands: each takes the vault from the managed state (argument "vault") and
// the secret's name under "key".
void register_commands(app::CommandTable& table);

// The process-wide vault, managed under the name "vault".
void register_state(app::ManagedState& state);

}  // namespace quillmere::crypto
