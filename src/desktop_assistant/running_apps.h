// The agent tools over the running applications of the X11 desktop: list_running_apps (the
// applications with their windows), focus_app (raise one), close_app (ask every window to close)
// and close_app_force (end the processes by signal). A target ("app") is an application id, a
// display name or a window class; the catalogue turns a name into the window classes its
// application uses.
//
// The two close tools match a window only by its exact class, never by a part of it, and signal
// only processes of this machine: a window whose client machine is another host (or unknown) names
// a process id of that host, and this program's own process and process 1 are never touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_assistant/desktop_apps.h"
#include "desktop_assistant/x11_lifecycle.h"
#include "utils/result.h"

namespace quillmere::desktop_assistant {

using nlohmann::json;

// [target lower-cased, then of every catalogue entry whose id or name equals it, in catalogue
// order: its StartupWMClass, its program's file name and its id], lower-cased, without repeats.
// An application the listing names (by id or display name) is thus found by the same name.
std::vector<std::string> resolve_target_classes(std::string_view target, const std::vector<DesktopApp>& catalogue);
// The first entry whose StartupWMClass, program file name or id equals the class.
const DesktopApp* catalog_app_for_class(const std::vector<DesktopApp>& catalogue, std::string_view window_class);
// Windows whose class equals an entry of the list, or, with `substring`, contains the target.
std::vector<const x11::X11Window*> windows_matching(const std::vector<x11::X11Window>& windows,
                                                    const std::vector<std::string>& classes, std::string_view target,
                                                    bool substring);

Result<json> list_running_apps(const json& params);
Result<json> focus_app(const json& params);
Result<json> close_app(const json& params);
Result<json> close_app_force(const json& params);

}  // namespace quillmere::desktop_assistant
