// Running one helper program of the desktop (gdbus, swaymsg, ...) to its end with a time-out and a
// cap on what it prints, so that a hung or chatty helper never holds a worker or fills memory.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillmere::window_tracker {

struct HelperOutput {
  std::string out;  // standard output, at most the cap
  std::string err;  // standard error, within the same cap
  int exit_code = -1;  // -1 when a signal ended it
};

// Starts `program` (looked up on PATH) with the allow-listed environment plus the session's bus
// and display variables, and waits at most `timeout`. Errors in words: the program is not
// installed, it could not start, it ran past the time-out (it is then stopped), or it printed more
// than `max_output` bytes.
Result<HelperOutput> run_helper(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                std::size_t max_output = 1 << 20);

}  // namespace quillmere::window_tracker
