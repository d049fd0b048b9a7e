// A run that a named pipe cannot hang: for tests of code that must refuse a FIFO rather than wait
// on it for a writer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace quillmere::testing {

// Runs `body` on a thread and returns its value. Should it still run after a few seconds (stuck
// opening the FIFO at `fifo`), the FIFO's other end is opened until it returns, so that a test
// fails instead of hanging; `blocked` tells whether that was needed.
template <class Body>
auto run_past_fifo(const std::filesystem::path& fifo, bool& blocked, Body body) -> decltype(body()) {
  auto run = std::async(std::launch::async, std::move(body));
  blocked = false;
  while (run.wait_for(std::chrono::seconds(blocked ? 0 : 5)) != std::future_status::ready) {
    blocked = true;
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return run.get();
}

}  // namespace quillmere::testing
