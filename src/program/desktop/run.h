// The desktop application: builds the desktop shell with the application's hooks (set-up runs
// the boot sequence, window destruction, web-view permissions, the exit sequence) and its command
// dispatcher, runs the event loop on the main thread and returns the exit status when it ends.
#pragma once

#include <string>
#include <vector>

namespace quillmere::program::desktop {

int run(std::vector<std::string> args);

}  // namespace quillmere::program::desktop
