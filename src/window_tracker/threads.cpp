#include "window_tracker/threads.h"

#include <condition_variable>
#include <mutex>

namespace quillmere::window_tracker {

app::ThreadGroup& tracker_threads() {
  static auto* group = new app::ThreadGroup("qm-windows");
  return *group;
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quillmere::window_tracker
