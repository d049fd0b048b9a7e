/*
 * The boot, exit and window-destroyed steps do nothing here, and every permission request gets the
 * Default decision.
 */
#include "app/lifecycle.h"

namespace quillmere::app {

void run_boot_sequence(AppHandlePtr handle) { (void)handle; }
void run_exit_sequence() {}
void on_window_destroyed(std::string label) { (void)label; }
PermissionDecision on_permission_request(std::string_view, PermissionKind) {
  return PermissionDecision::Default;
}

}  // namespace quillmere::app
