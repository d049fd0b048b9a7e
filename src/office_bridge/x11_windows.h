// The visible top-level windows of an X11 desktop, read from the window manager's EWMH hints
// (_NET_CLIENT_LIST, WM_CLASS, _NET_WM_NAME, _NET_ACTIVE_WINDOW, geometry): the session's window
// source while the program has no window tracking of its own on the display.
#pragma once

#include <vector>

#include "base/result.h"
#include "office_bridge/session.h"

namespace quillmere::office_bridge {

// Fails in words without a display or without a window manager that lists its clients.
Result<std::vector<VisibleWindow>> x11_visible_windows();

}  // namespace quillmere::office_bridge
