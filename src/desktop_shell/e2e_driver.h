// Test hook of the interface's end-to-end test, active only when the program gets
// QUILLMERE_E2E_DRIVER: a Unix socket at that path (mode 0600) through which the test runs
// scripts in a window's page, one JSON line {"js": "<async function body>", "window": "<label>"}
// a request (the main window when "window" is left out),
// answered by one line {"ok": <the function's result as text>} or {"error": "<text>"}. It is
// the test's eyes (what is on the screen, where an element is); its hands are real X input
// events sent to the window.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "desktop_shell/main_thread_queue.h"

namespace quillmere::desktop_shell {

// The view of the window with this label (nullptr when there is none); called on the main thread.
using ViewOf = std::function<WebKitWebView*(const std::string& label)>;

// Starts serving `socket` on the driver's thread.
void start_e2e_driver(const std::filesystem::path& socket, ViewOf view_of, MainThreadQueue& queue);

// Stops the driver's thread (ending a wait for a connection, a request or a script) and joins it.
// Called once the main loop has ended.
void stop_e2e_driver();

}  // namespace quillmere::desktop_shell
