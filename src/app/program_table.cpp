// What the program is made of: the commands of every module that is built, registered into the
// one command table, and the managed state of every built owner. This file sits above all those
// modules (library qm_program_table); a module that adds commands adds its register_* call here.
#include "app/application.h"
#include "app/builtin_commands.h"
#include "agents/commands.h"
#include "crypto/vault.h"
#include "user/commands.h"
#include "workspace_v1/commands.h"

namespace quillmere::app {

void register_builtin_commands(CommandTable& table) {
  user::register_user_commands(table);
  workspace_v1::register_workspace_commands(table);
  agents::register_agent_commands(table);
  register_secret_commands(table);
  register_frontend_log_commands(table);
}

void register_builtin_state(ManagedState& state) {
  // Start-up order: PTY state, vault, abort registry, language-server registry, microphone
  // consent; each is registered once its owner is built.
  state.manage("vault", crypto::init_global_vault());
}

const CommandTable& command_table() {
  static const CommandTable* table = [] {
    auto* t = new CommandTable();
    register_builtin_commands(*t);
    return t;
  }();
  return *table;
}

ManagedState& managed_state() {
  static ManagedState* state = [] {
    auto* s = new ManagedState();
    register_builtin_state(*s);
    return s;
  }();
  return *state;
}

}  // namespace quillmere::app
