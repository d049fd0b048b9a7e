// The decisions behind the shell's window hooks, apart from where their inputs come from.
#pragma once

#include <string_view>

#include "program/lifecycle.h"

namespace quillmere::program {

// A web view's permission request: only the microphone is decided here, and only to allow it for
// a web view that holds consent; everything else is left to the web view (never denied).
// Microphone requests are logged with their outcome.
PermissionDecision decide_permission(std::string_view webview_label, PermissionKind kind, bool microphone_consent);

}  // namespace quillmere::program
