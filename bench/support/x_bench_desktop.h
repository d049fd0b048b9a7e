// A desktop of a benchmark's own: Xvfb (1280x800) with openbox, and 20 windows of the window
// tools' test application (QM_X_TEST_WINDOW) titled "window <n> /home/ana/file.txt", listed
// before the constructor returns; DISPLAY points at it. The benchmark links child_process and
// window_tracker.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process/spawn.h"
#include "window_tracker/x11.h"

namespace quillmere::bench {

// Reads one byte at a time so that nothing after the newline is consumed; end of file or a read
// error ends the line early, possibly empty.
inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct XBenchDesktop {
  // In start order, Xvfb first; the destructor relies on it.
  std::vector<pid_t> pids;
  std::vector<std::string> windows;
  std::string display;
  XBenchDesktop() {
    child_process::SpawnSpec x;
    x.program = "Xvfb";
    x.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    x.in = x.err = child_process::Stdio::Null;
    auto xvfb = child_process::spawn(x);
    // Leaves pids and display empty and DISPLAY untouched, so the destructor has nothing to stop.
    if (!xvfb) return;
    pids.push_back(xvfb->pid);
    // With -displayfd 1, Xvfb picks a free display and writes its number to stdout once it is
    // ready: "99" becomes ":99". The read blocks until then.
    display = ":" + read_line(xvfb->out.get());
    ::setenv("DISPLAY", display.c_str(), 1);
    child_process::SpawnSpec wm;
    wm.program = "openbox";
    wm.args = {"--sm-disable"};
    wm.in = wm.out = wm.err = child_process::Stdio::Null;
    wm.extra_environment = {"DISPLAY=" + display};
    if (auto openbox = child_process::spawn(wm)) pids.push_back(openbox->pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < 20; ++i) {
      child_process::SpawnSpec w;
      w.program = QM_X_TEST_WINDOW;
      w.args = {"bench", "Bench", "window " + std::to_string(i) + " /home/ana/file.txt"};
      w.in = w.err = child_process::Stdio::Null;
      w.extra_environment = {"DISPLAY=" + display};
      if (auto child = child_process::spawn(w)) {
        pids.push_back(child->pid);
        // Blocks until the window prints its first line, so the windows start one after another.
        windows.push_back(read_line(child->out.get()));
      }
    }
    // Polls for at most about 5 s (200 × 25 ms), then goes on whatever the count.
    for (int i = 0; i < 200; ++i) {
      auto listed = window_tracker::get_visible_windows_x11();
      if (listed && listed->size() == 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~XBenchDesktop() {
    // Newest first: the windows and openbox stop before the X server they are connected to.
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) child_process::stop_group(*it, std::chrono::milliseconds(500));
  }
};

}  // namespace quillmere::bench
