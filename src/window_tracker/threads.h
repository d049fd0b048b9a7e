// The threads of window tracking: the poll loops and the geometry watchers, one thread each, all
// stopped and joined at program exit.
#pragma once

#include <chrono>
#include <stop_token>

#include "app/lanes.h"

namespace quillmere::window_tracker {

app::ThreadGroup& tracker_threads();

// Sleeps `duration`; false (at once) when `stop` fires first.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace quillmere::window_tracker
