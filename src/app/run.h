// The desktop application: builds the shell, runs the boot sequence and the event loop, and runs
// the exit sequence when the loop ends.
#pragma once

namespace quillmere::app {

void run();

}  // namespace quillmere::app
