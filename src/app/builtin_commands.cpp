#include "app/builtin_commands.h"

#include "crypto/vault.h"

namespace quillmere::app {

void register_builtin_commands(CommandTable& table) {
  register_secret_commands(table);
  register_frontend_log_commands(table);
}

void register_builtin_state(ManagedState& state) {
  // Start-up order: PTY state, vault, abort registry, language-server registry, microphone
  // consent; each is registered once its owner is built.
  state.manage("vault", crypto::init_global_vault());
}

}  // namespace quillmere::app
