#include "app/builtin_commands.h"

namespace quillmere::app {

void register_builtin_commands(CommandTable& table) {
  register_frontend_log_commands(table);
}

void register_builtin_state(ManagedState& state) {
  // Start-up order: PTY state, vault, abort registry, language-server registry, microphone
  // consent; each is registered once its owner is built.
  (void)state;
}

}  // namespace quillmere::app
