// A web view's permission request as the shell hands it to the program, and the program's answer.
#pragma once

namespace quillmere::app {

enum class PermissionKind { Microphone, Camera, Other };
enum class PermissionDecision { Allow, Deny, Default };

}  // namespace quillmere::app
