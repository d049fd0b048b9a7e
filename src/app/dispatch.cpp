#include "app/dispatch.h"

namespace quillmere::app {

bool dispatch_command(CommandCall&& call) {
  (void)call;
  return false;
}

}  // namespace quillmere::app
