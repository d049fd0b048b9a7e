// The application's hooks that the desktop shell calls: set-up (the boot sequence), exit, window
// destruction and web-view permission requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/permissions.h"

namespace quillmere::program {

using app::PermissionDecision;
using app::PermissionKind;

// Runs the boot sequence once, when the event loop is ready: its steps up to the last that can fail
// start-up on the calling (main) thread, where a failure ends the process; the rest on a thread of
// their own, after which `ready` is called on that thread (the back end is up, commands may run).
void run_boot_sequence(app::AppHandlePtr handle, std::function<void()> ready);

// Runs the exit sequence on the final exit event, after the boot's last steps have finished; blocks
// until it is done.
void run_exit_sequence();

// A window was destroyed.
void on_window_destroyed(std::string label);

// A web view asks for a permission.
PermissionDecision on_permission_request(std::string_view webview_label, PermissionKind kind);

}  // namespace quillmere::program
