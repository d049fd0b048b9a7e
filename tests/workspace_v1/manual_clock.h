// A clock the test moves by hand, installed as the clock of the workspace_file_changed repeat
// window for its lifetime, so tests of the window never race real time. It starts at the real
// time of its creation and then stands still until advanced.
#pragma once

#include <atomic>
#include <chrono>

#include "workspace_v1/file_events.h"

namespace quillmere::workspace_v1::testing {

class ManualEmissionClock {
 public:
  ManualEmissionClock() {
    set_emission_clock_for_tests([this] { return now_.load(); });
  }
  ~ManualEmissionClock() { set_emission_clock_for_tests({}); }
  ManualEmissionClock(const ManualEmissionClock&) = delete;
  ManualEmissionClock& operator=(const ManualEmissionClock&) = delete;

  void advance(std::chrono::milliseconds by) { now_.store(now_.load() + by); }

 private:
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::now()};
};

}  // namespace quillmere::workspace_v1::testing
