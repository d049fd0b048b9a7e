#include "app/dispatch.h"

#include "app/application.h"

namespace quillmere::app {

CommandContext application_context() {
  return CommandContext{current_app_handle(), &managed_state(), &async_runtime()};
}

bool dispatch_command(CommandCall&& call) {
  return command_table().dispatch(std::move(call), application_context());
}

}  // namespace quillmere::app
