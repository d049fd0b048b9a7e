#include "app/dispatch.h"

#include "app/application.h"

namespace quillmere::app {

bool dispatch_command(CommandCall&& call) {
  return command_table().dispatch(std::move(call), application_context());
}

}  // namespace quillmere::app
