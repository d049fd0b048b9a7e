// Bringing one of the program's windows to the front when the program itself decides to (a second
// start, the tray, a document sent to the chat from another application).
#pragma once

#include <gtk/gtk.h>

namespace quillmere::desktop_shell {

// Shows, unminimizes and brings the window forward. Where a window manager handles activation
// requests it is asked to activate the window (it moves the keyboard focus as its policy says).
// On an X display without such a manager the window is only raised: there the keyboard follows
// the pointer, and setting the focus on one window would keep it there for good, since nothing
// moves it again — every other window, the program's own included, would get no key after it.
void raise_to_front(GtkWindow* window);

}  // namespace quillmere::desktop_shell
