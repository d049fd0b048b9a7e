// Starting the tests' stand-in MCP server (stand_in_server.py) and watching its process.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp_host/session.h"

namespace quillmere::mcp_host::testing {

inline SpawnSpec stand_in(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {QM_STAND_IN_SERVER};
  args.insert(args.end(), extra.begin(), extra.end());
  return SpawnSpec::headless("python3", std::move(args));
}

inline pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// True once no process has that id any more (it has ended and been reaped); gives up after a
// generous wait, so a loaded machine does not fail the test.
inline bool process_gone(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace quillmere::mcp_host::testing
