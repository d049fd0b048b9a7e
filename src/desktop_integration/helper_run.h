// Running a short desktop helper (a clipboard utility) and taking its standard output: found on
// the search path, started without a shell with the user's environment, its output read up to a
// limit, and killed (its whole group) when it outlives the time-out. Some clipboard utilities
// wait for ever when the selection's owner never answers, so no call here can hang.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::desktop_integration {

struct HelperOutput {
  bool started = false;
  bool success = false;  // started, exited with status 0, within the time-out and the limit
  std::string out;
};

HelperOutput run_helper(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout, std::size_t max_bytes = 64u << 20);

// Whether `program` is an executable on the search path.
bool on_search_path(const std::string& program);

}  // namespace quillmere::desktop_integration
