// This process's memory as the kernel reports it in /proc/self/status, for the benchmarks that
// show their memory beside their time.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace quillmere::bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
inline long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

// Resident memory of this process in KiB.
inline long rss_kib() { return status_kib("VmRSS"); }

}  // namespace quillmere::bench
