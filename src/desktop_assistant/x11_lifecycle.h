// A small window layer over the X11 protocol with the window-manager conventions (EWMH, ICCCM):
// the managed client windows with their class, title, process id and client machine, the
// activation and the close request of one window, and the end of processes by signal. Each
// operation opens its own connection to the display named by DISPLAY and closes it before it
// returns. Wayland sessions are refused: a compositor gives no client a hold on another's windows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_assistant::x11 {

inline constexpr std::string_view kWaylandRefusal =
    "Requires an X11 session — on Wayland the compositor blocks cross-app window control.";

struct X11Window {
  std::uint32_t id = 0;
  std::string class_name;  // the first non-empty piece of WM_CLASS, lower-cased
  std::string title;       // _NET_WM_NAME, else WM_NAME
  std::optional<std::uint32_t> pid;  // _NET_WM_PID
  std::optional<std::string> machine;  // WM_CLIENT_MACHINE: the host the client runs on
};

// DISPLAY set (to anything) and WAYLAND_DISPLAY unset.
bool is_x11_session();
// The windows of _NET_CLIENT_LIST, in the window manager's order.
Result<std::vector<X11Window>> client_windows();
// A _NET_ACTIVE_WINDOW request (source: a pager) and a raise.
Status activate_window(std::uint32_t window);
// A _NET_CLOSE_WINDOW request: the window manager asks the application, which may prompt to save.
Status close_window(std::uint32_t window);

// /proc/<pid> exists (an unreaped zombie counts as alive).
bool pid_alive(pid_t pid);
// SIGTERM to each, up to `grace` for them to end (polling every 200 ms), then SIGKILL to the
// survivors and up to `kill_wait` more; the processes still alive at the end.
std::vector<pid_t> terminate_and_reap(const std::vector<pid_t>& pids, int grace_ms = 5000, int kill_wait_ms = 2000);

}  // namespace quillmere::desktop_assistant::x11
