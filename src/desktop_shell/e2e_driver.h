// Test hook of the interface's end-to-end test, active only when the program gets
// QUILLMERE_E2E_DRIVER: a Unix socket at that path (mode 0600) through which the test runs
// scripts in the main window's page, one JSON line {"js": "<async function body>"} a request,
// answered by one line {"ok": <the function's result as text>} or {"error": "<text>"}. It is
// the test's eyes (what is on the screen, where an element is); its hands are real X input
// events sent to the window.
#pragma once

#include <filesystem>
#include <functional>

#include <webkit2/webkit2.h>

#include "desktop_shell/main_thread_queue.h"

namespace quillmere::desktop_shell {

// Starts serving `socket` on the driver's thread. `main_view` is called on the main thread and
// gives the main window's view (nullptr when there is none).
void start_e2e_driver(const std::filesystem::path& socket, std::function<WebKitWebView*()> main_view,
                      MainThreadQueue& queue);

// Stops the driver's thread (ending a wait for a connection, a request or a script) and joins it.
// Called once the main loop has ended.
void stop_e2e_driver();

}  // namespace quillmere::desktop_shell
