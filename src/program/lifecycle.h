// The application's hooks that the desktop shell calls: set-up (the boot sequence), exit, window
// destruction and web-view permission requests.
#pragma once

#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/permissions.h"

namespace quillmere::program {

using app::PermissionDecision;
using app::PermissionKind;

// Runs the boot sequence once, on the main thread, when the event loop is ready.
void run_boot_sequence(app::AppHandlePtr handle);

// Runs the exit sequence on the final exit event; blocks until it is done.
void run_exit_sequence();

// A window was destroyed.
void on_window_destroyed(std::string label);

// A web view asks for a permission.
PermissionDecision on_permission_request(std::string_view webview_label, PermissionKind kind);

}  // namespace quillmere::program
