/*
 * Supplies the command table with the running application's handle, state, runtime and cancel
 * registry, building a fresh context for each call.
 */
#include "app/dispatch.h"

#include "app/application.h"
#include "app/cancel_registry.h"

namespace quillmere::app {

CommandContext application_context() {
  return CommandContext{current_app_handle(), &managed_state(), &async_runtime(), &cancel_registry()};
}

bool dispatch_command(CommandCall&& call) {
  return command_table().dispatch(std::move(call), application_context());
}

}  // namespace quillmere::app
